/*
 * Turns access rows and alerts into JSON objects, one per line. JsonLinesSink gathers them in a
 * text batch and writes that batch on each Flush, either to standard output or through a RowFile.
 * The Key helper decides whether to add a comma by looking at the last character. Because of that,
 * every object must begin by pushing '{' before any key. Close, Reopen and SetAside all flush
 * first, so queued rows reach the current target before it changes.
 */
#include "capture/output/jsonlines.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/clock.h"

namespace nbl {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so February's leap day falls at the end of the counted year.
  y -= m <= 2;
  // Floors toward minus infinity, so years before 0 still land in the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1. For example, January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080. Then 4*146097+135080 =
  // 719468, and subtracting 719468 gives day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void AppendTime(int64_t sec, int32_t usec, std::string* out) {
  const size_t at = out->size();
  out->push_back('"');
  // When there is no local form, the opening quote is cut back off and null is written instead.
  // This keeps the JSON valid.
  if (!AppendLocalTime(sec, usec, out)) {
    out->resize(at);
    out->append("null");
    return;
  }
  out->push_back('"');
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A JSON string of UTF-16 text; a lone surrogate becomes U+FFFD, so the line
// is always valid UTF-8.
void AppendString(std::u16string_view s, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point. For example, D83D DE00 gives 0x10000 +
      // (0x3D<<10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    switch (c) {
      case '"':
        out->append("\\\"");
        continue;
      case '\\':
        out->append("\\\\");
        continue;
      case '\n':
        out->append("\\n");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out->append(esc);
      continue;
    }
    AppendUtf8(c, out);
  }
  out->push_back('"');
}

void Key(const char* key, std::string* out) {
  // Reads the last character, so out must not be empty. Inside an object it always holds at least
  // '{'. A comma is added before every key except the first.
  if (out->back() != '{') out->push_back(',');
  out->push_back('"');
  out->append(key);
  out->append("\":");
}

void Number(const char* key, uint64_t v, std::string* out) {
  Key(key, out);
  out->append(std::to_string(v));
}

void Text(const char* key, std::u16string_view v, std::string* out) {
  Key(key, out);
  AppendString(v, out);
}

// A word of our own (plain ASCII, nothing to escape).
void Word(const char* key, const char* v, std::string* out) {
  Key(key, out);
  out->push_back('"');
  out->append(v);
  out->push_back('"');
}

}  // namespace

bool AppendLocalTime(int64_t sec, int32_t usec, std::string* out) {
  std::tm t{};
  if (!LocalTime(sec, &t)) return false;
  // The offset is what the local calendar fields say minus the real time.
  const int64_t local = DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                                      static_cast<unsigned>(t.tm_mday)) *
                            86400 +
                        int64_t{t.tm_hour} * 3600 + int64_t{t.tm_min} * 60 + t.tm_sec;
  // The offset is in minutes. For example, local fields 9 hours ahead of sec give 32400 / 60 =
  // 540, which prints as +09:00.
  int64_t offset = (local - sec) / 60;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02d:%02d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                usec < 0 || usec > 999999 ? 0 : usec, sign, static_cast<int>(offset / 60),
                static_cast<int>(offset % 60));
  out->append(text);
  return true;
}

void AppendJsonRow(const AccessRow& r, std::string* out) {
  out->push_back('{');
  Key("time", out);
  AppendTime(r.sec, r.usec, out);
  Text("action", ActionWord(r.action), out);
  Number("process_id", r.processId, out);
  Number("session_id", r.sessionId, out);
  Key("tree_id", out);
  // Connect rows have no tree yet, so tree_id is null for them.
  out->append(r.action == RowAction::kConnect ? "null" : std::to_string(r.treeId));
  Text("server_ip", r.serverIp, out);
  Number("server_port", r.serverPort, out);
  Text("client_ip", r.clientIp, out);
  Number("client_port", r.clientPort, out);
  Text("client_name", r.clientName, out);
  Text("user", r.userName, out);
  Text("client_type", r.clientType, out);
  Number("idle_time", r.idleTime, out);
  Number("session_time", r.sessionTime, out);
  // Only file rows can lack a known share. Every other row treats its share as known.
  const bool shareKnown = !r.fileAccess || r.shareKnown;
  Key("share", out);
  // An empty share name and an unknown share both print as null.
  if (r.shareName.empty() || !shareKnown)
    out->append("null");
  else
    AppendString(r.shareName, out);
  Key("share_path", out);
  if (shareKnown)
    AppendString(r.sharePath, out);
  else
    out->append("null");
  if (r.fileAccess) {
    U16 attributes[kAttrTextCap];
    FileAttributesStatusDataSum(r.attributes, attributes);
    Text("name", r.name, out);
    // The full path is the share path followed by the name when the share is known. Otherwise it
    // is the name alone.
    Text("path", shareKnown ? std::u16string(r.sharePath) + r.name : r.name, out);
    Text("attributes", U16View(attributes, kAttrTextCap), out);
    Number("attribute_bits", r.attributes, out);
    Text("access", StatusWord(r.status), out);
    Key("nt_status", out);
    // The status is printed as quoted 8-digit hex only for answered requests, so 0x1234 becomes
    // "0x00001234". The result is 12 characters plus the terminator, which fits in 16.
    if (r.answered) {
      char status[16];
      std::snprintf(status, sizeof status, "\"0x%08X\"", static_cast<unsigned>(r.ntStatus));
      out->append(status);
    } else {
      out->append("null");
    }
  }
  out->append("}\n");
}

void AppendJsonAlert(const AlertRecord& a, std::string* out) {
  out->push_back('{');
  Word("type", "alert", out);
  Key("time", out);
  AppendTime(a.sec, a.usec, out);
  Key("first_time", out);
  // The first time is kept in whole seconds, so its fraction is always .000000.
  AppendTime(a.firstSec, 0, out);
  Word("alert", AlertKindWord(a.kind), out);
  Word("phase", AlertPhaseWord(a.phase), out);
  Text("user", a.user, out);
  Text("client_ip", a.clientIp, out);
  Text("client_name", a.clientName, out);
  Text("share", a.share, out);
  Number("count", a.count, out);
  Number("window_sec", a.windowSec, out);
  Number("threshold", a.threshold, out);
  Number("total", a.total, out);
  Text("first_file", a.firstFile, out);
  Text("last_file", a.lastFile, out);
  Key("extension", out);
  if (a.extension.empty())
    out->append("null");
  else
    AppendString(a.extension, out);
  out->append("}\n");
}

bool JsonLinesSink::Open(const char* path, int* err) {
  // Flushes and closes any earlier target first. A path of "-" never touches file_.
  Close();
  if (std::strcmp(path, "-") == 0) {
    toStdout_ = true;
    return true;
  }
  // The kept limit and retry interval must be set on the file before it opens.
  file_.SetKeptLimit(keptLimit_);
  file_.SetRetryInterval(retryMs_);
  opened_ = file_.Open(path, err);
  return opened_;
}

void JsonLinesSink::Write(const AccessRow& row) {
  // Rows written while nothing is open are discarded without being counted.
  if (!is_open()) return;
  AppendJsonRow(row, &batch_);
  ++batchRows_;
}

void JsonLinesSink::WriteAlert(const AlertRecord& alert) {
  if (!is_open()) return;
  AppendJsonAlert(alert, &batch_);
  ++batchRows_;
}

void JsonLinesSink::Flush() {
  // An empty batch still goes through while the file is failing, so rows it has kept get another
  // try.
  if (batch_.empty() && !file_.failing()) return;
  if (toStdout_) {
    bool ok = std::fwrite(batch_.data(), 1, batch_.size(), stdout) == batch_.size() &&
              std::fflush(stdout) == 0;
    lastError_ = ok ? 0 : errno;
    (ok ? rowsWritten_ : rowsLost_) += batchRows_;
    if (!ok && diag_ != nullptr)
      diag_->ToErr(u"[%hs][%d][Err]: JSON Lines write error !! rows=%d (%d)\n", kLogFileAccessFunc,
                   __LINE__, batchRows_, lastError_);
  } else {
    // The kept count from before the write is passed on, so rows kept earlier and written now are
    // counted too. For example, 3 kept rows plus a batch of 5 add 8 to rowsWritten.
    const uint64_t before = file_.rowsKept();
    Report(file_.Write(batch_, batchRows_), before);
  }
  // The batch is cleared whatever the outcome. Only the file keeps rows that could not be written.
  batch_.clear();
  batchRows_ = 0;
}

void JsonLinesSink::Report(const RowWriteResult& r, uint64_t keptBefore) {
  if (r.written) rowsWritten_ += batchRows_ + keptBefore;
  if (!r.written) lastError_ = r.err;
  // The error line is written only when the result's began flag is set. The RowFile summary is
  // reported every time a diag is present.
  if (r.began && diag_ != nullptr)
    diag_->ToErr(u"[%hs][%d][Err]: JSON Lines write error !! rows=%d (%d)\n", kLogFileAccessFunc,
                 __LINE__, batchRows_, r.err);
  if (diag_ != nullptr)
    ReportRowWrite(*diag_, "JSON Lines log", r, keptLimit_, file_.rowsDropped());
}

bool JsonLinesSink::Reopen() {
  // Returns true and does nothing when no file is open, including when writing to standard output.
  if (!opened_) return true;
  Flush();
  int err = 0;
  if (file_.Reopen(&err)) return true;
  if (diag_ != nullptr)
    diag_->ToBoth(u"[%hs][%d][Err]: JSON Lines log reopen error !! [%s](%d)\n", kLogFileAccessFunc,
                  __LINE__, SystemToWide(file_.path()), err);
  return false;
}

bool JsonLinesSink::SetAside(const char* newPath) {
  if (!opened_) return true;
  Flush();
  int err = 0;
  if (file_.SetAside(newPath, &err)) return true;
  if (diag_ != nullptr)
    diag_->ToBoth(u"[%hs][%d][Err]: file change error !! [%s] > [%s] (%d)\n", kLogFileAccessFunc,
                  __LINE__, SystemToWide(file_.path()), SystemToWide(newPath), err);
  return false;
}

void JsonLinesSink::Close() {
  Flush();
  if (opened_) {
    const uint64_t before = file_.rowsKept();
    RowWriteResult r = file_.Close();
    // Kept rows that the final close wrote are credited here. Flush has already zeroed batchRows_,
    // so Report(r, 0) adds nothing a second time.
    if (r.written) rowsWritten_ += before;
    if (diag_ != nullptr && r.droppedNow > 0) Report(r, 0);
  }
  opened_ = false;
  toStdout_ = false;
}

}  // namespace nbl
