#include "capture/output/accesslog.h"

#include <cstdio>
#include <cstring>

#include "capture/output/csvrow.h"
#include "capture/wire/framevalues.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace nbl {
namespace {

// Start of the extension as the system's path functions find it: the last
// dot of the last path component; a blank or a separator after a dot means
// there is none.
const char* FindExtension(const char* path) {
  const char* dot = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ' ')
      dot = nullptr;
    else if (*p == '.')
      dot = p;
  }
  return dot ? dot : path + std::strlen(path);
}

}  // namespace

bool MakeStampedName(const char* path, const std::tm& local, char* out) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", local.tm_year + 1900 - 2000,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const char* ext = FindExtension(path);
  char extension[16];
  std::snprintf(extension, sizeof extension, "%s", ext);
  int baseLen = static_cast<int>(ext - path);
  char tmp[kLogPathCap];
  int n = std::snprintf(tmp, sizeof tmp, "%.*s%s%s", baseLen, path, stamp, extension);
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return false;
  std::memcpy(out, tmp, static_cast<size_t>(n) + 1);
  return true;
}

bool AccessLog::OpenFile(const char* path) {
  int err = 0;
  if (!file_.Open(path, &err)) {
    diag_.ToErr(u"[%hs][%d][Err]: file open error !! [%s](%d)\n", kLogFileAccessFunc, __LINE__,
                SystemToWide(path), err);
    openError_ = err;
    return false;
  }
  std::snprintf(path_, sizeof path_, "%s", path);
  std::string title;  // the title is ASCII: the same bytes in code page 932
  for (const char16_t* c = kAccessLogTitle; *c != 0; ++c) title.push_back(static_cast<char>(*c));
  file_.SetHeader(title);
  return true;
}

bool AccessLog::AppendText(const U16* text, int size) {
  size_t n = Encode(text);
  return WriteBatch(bytes_, n, static_cast<size_t>(size), 1);
}

bool SetLogAside(Diag* diag, const char* path, const char* newPath) {
  int err = 0;
  if (RenameNoReplace(path, newPath, &err)) return true;
  if (diag != nullptr)
    diag->ToErr(u"[%hs][%d][Err]: file change error !! [%s] > [%s] (%d)\n", kLogFileAccessFunc,
                __LINE__, SystemToWide(path), SystemToWide(newPath), err);
  return false;
}

size_t AccessLog::Encode(const U16* text) {
  return Encode(text, U16Len(text, kMessageCap));
}

size_t AccessLog::Encode(const U16* text, size_t units) {
  size_t replaced = 0;
  size_t n = codec_.Encode(std::u16string_view(text, units), bytes_, sizeof bytes_, &replaced);
  // A character the code page cannot hold is written as '?' rather than
  // losing the row: a client must not be able to hide an access by name.
  if (replaced > 0)
    diag_.ToErr(
        u"[%hs][%d][Warn]: LogFileAccess %d character(s) outside code page 932 written as "
        u"'?'\n",
        kLogFileAccessFunc, __LINE__, replaced);
  return n;
}

// Rows the file cannot take are kept by the RowFile and written later; the
// failure line is written when writing stops, not again for every batch kept
// after it.
bool AccessLog::WriteBatch(const char* bytes, size_t n, size_t units, size_t rows) {
  if (n == 0) {
    diag_.ToErr(
        u"[%hs][%d][Err]: file write error !! ret=%d : WriteSize=%d : WrittenSize=%d (%d)\n",
        kLogFileAccessFunc, __LINE__, 0, units, 0, 0);
    rowsLost_ += rows;
    return false;
  }
  RowWriteResult r = file_.Write(std::string_view(bytes, n), rows);
  if (r.began)
    diag_.ToErr(
        u"[%hs][%d][Err]: file write error !! ret=%d : WriteSize=%d : WrittenSize=%d (%d)\n",
        kLogFileAccessFunc, __LINE__, 0, units, 0, r.err);
  ReportRowWrite(diag_, "access log", r, keptLimit_, file_.rowsDropped());
  return r.written;
}

bool AccessLog::WriteRow(size_t length) {
  if (AppendText(diag_.message(), static_cast<int>(length))) return true;
  diag_.ToErr(u"[%hs][%d][Err]:LogFileAccess Write Error\n", kMainFunc, __LINE__);
  return false;
}

void AccessLog::Write(const AccessRow& r) {
  // Rows come many to a second: its text is formed once.
  if (r.sec != timeSec_ || timeText_[0] == 0) {
    FormTimeText(r.sec, timeText_);
    timeSec_ = r.sec;
  }
  static_assert(sizeof bytes_ >= kPlainCsvRowCap);
  const std::u16string_view timeText = U16View(timeText_, kTimeTextCap);
  // A plain row is its own encoding: a character per byte.
  size_t n = FormatPlainCsvRow(r, timeText, bytes_, &plainMemo_);
  size_t units = n;
  if (n == 0) {
    units = FormatCsvRow(r, timeText, row_, kCsvRowCap);
    n = Encode(row_, units);
  }
  if (n == 0) {  // nothing to write: report it as the failed write it is
    WriteBatch(bytes_, 0, units, 1);
    diag_.ToErr(u"[%hs][%d][Err]:LogFileAccess Write Error\n", kMainFunc, __LINE__);
    return;
  }
  batch_.append(bytes_, n);
  batchUnits_ += units;
  ++batchRows_;
  // A replay's batch goes out once it is large: the rows of one release
  // (thousands at the end of a capture) never pile up in memory.
  if (writeAtBytes_ > 0 && batch_.size() >= writeAtBytes_) WriteOut();
}

void AccessLog::Flush() {
  if (!batch_.empty() && batch_.size() < writeAtBytes_) return;
  WriteOut();
}

void AccessLog::WriteOut() {
  if (batch_.empty()) {
    if (file_.failing())
      ReportRowWrite(diag_, "access log", file_.Retry(), keptLimit_, file_.rowsDropped());
    return;
  }
  const bool wasFailing = file_.failing();
  if (!WriteBatch(batch_.data(), batch_.size(), batchUnits_, batchRows_) && !wasFailing)
    diag_.ToErr(u"[%hs][%d][Err]:LogFileAccess Write Error\n", kMainFunc, __LINE__);
  batch_.clear();
  batchUnits_ = 0;
  batchRows_ = 0;
}

void AccessLog::Close() {
  WriteOut();
  RowWriteResult r = file_.Close();
  ReportRowWrite(diag_, "access log", r, keptLimit_, file_.rowsDropped());
}

bool AccessLog::Reopen() {
  if (path_[0] == 0) return true;
  WriteOut();
  int err = 0;
  if (file_.Reopen(&err)) {
    diag_.ToDbg(u"[%hs][%d][Info]: LogFileAccess ACCESS_LOG_FILE Reopen : %s\n", kMainFunc,
                __LINE__, SystemToWide(path_));
    return true;
  }
  diag_.ToBoth(u"[%hs][%d][Err]: file open error !! [%s](%d)\n", kLogFileAccessFunc, __LINE__,
               SystemToWide(path_), err);
  diag_.Con(u"ERROR : access log cannot be reopened : %s (%d) : rows are kept until it can\n",
            SystemToWide(path_), err);
  return false;
}

bool AccessLog::SetAside(int64_t now) {
  if (path_[0] == 0) return true;
  WriteOut();
  std::tm local{};
  LocalTime(now, &local);
  char stamped[kLogPathCap] = {0};
  int err = 0;
  if (MakeStampedName(path_, local, stamped) && file_.SetAside(stamped, &err)) {
    diag_.ToDbg(u"[%hs][%d][Info]: LogFileAccess ACCESS_LOG_FILE Rotate : %s\n", kMainFunc,
                __LINE__, SystemToWide(stamped));
    diag_.Con8("SET : Nimbrel.log Change Path : %s\n", stamped);
    return true;
  }
  diag_.ToBoth(u"[%hs][%d][Err]: file change error !! [%s] > [%s] (%d)\n", kLogFileAccessFunc,
               __LINE__, SystemToWide(path_), SystemToWide(stamped), err);
  diag_.Con(u"ERROR : access log cannot be set aside : %s (%d)\n", SystemToWide(stamped), err);
  return false;
}

// A row cut short when the program was killed during a write: cut off, so
// that the file holds whole rows only.
void AccessLog::CutPartialRowAt(const char* path) {
  AccessFile f;
  int err = 0;
  if (!f.Open(path, &err)) return;  // the open that follows reports it
  const long cut = f.CutPartialLine();
  if (cut > 0)
    diag_.ToBoth(u"[%hs][%d][Warn]: %s ended in a row cut short : %d bytes cut off\n",
                 kLogFileAccessFunc, __LINE__, SystemToWide(path), cut);
}

void PauseThenEnd(Diag& diag) {
  diag.Con(u"\n");
  diag.Con(u"INFO : exit the application.\n");
  diag.Con(u"\n");
  diag.FlushConsole();
  SystemPause(diag.console().in, diag.console().out);
}

std::optional<int> AccessLog::FailAndEnd(std::u16string_view logLine,
                                         std::u16string_view consoleLine, int line) {
  diag_.ToBoth(logLine, kMainFunc, line);
  diag_.Con(consoleLine);
  PauseThenEnd(diag_);
  return -1;
}

std::optional<int> AccessLog::OpenAtCaptureStart(const char* path, bool rotate, int64_t now) {
  bool isNew = PathAccess(path) == kNoSuchFile;
  bool writeTitle = true;
  if (!isNew) {
    CutPartialRowAt(path);
    std::tm local{};
    LocalTime(now, &local);
    char stamped[kLogPathCap] = {0};
    bool named = MakeStampedName(path, local, stamped);
    diag_.Con8("SET : Nimbrel.log Base   Path : %s\n", path);
    diag_.Con8("SET : Nimbrel.log Change Path : %s\n", stamped);
    if (rotate) {
      if (!named || !SetLogAside(&diag_, path, stamped)) {
        diag_.Con8("\n");
        diag_.Con8("Nimbrel.log File Name Switch Failed : %s\n", stamped);
        diag_.FlushConsole();
        return 1;
      }
    } else {
      writeTitle = false;
    }
  }
  if (!OpenFile(path)) {
    // The console is where an administrator looks first: the path and the
    // reason are said there too, not only in the error log.
    diag_.Con(u"ERROR : access log cannot be opened : %s : %hs (%d)\n", SystemToWide(path),
              SystemErrorText(openError_), openError_);
    return FailAndEnd(u"[%hs][%d][Err]:LogFileAccess ACCESS_LOG_FILE Open Error\n",
                      u"ERR  : File Open Error.\n", __LINE__);
  }
  diag_.ToDbg(u"[%hs][%d][Info]: LogFileAccess ACCESS_LOG_FILE Open \n", kMainFunc, __LINE__);
  if (!writeTitle) return std::nullopt;
  if (!AppendText(kAccessLogTitle, 178))
    return FailAndEnd(u"[%hs][%d][Err]:LogFileAccess Title Write Error\n",
                      u"ERR  : File Write Error.\n", __LINE__);
  diag_.ToDbg(u"[%hs][%d][Info]: LogFileAccess TITLE Write \n", kMainFunc, __LINE__);
  return std::nullopt;
}

}  // namespace nbl
