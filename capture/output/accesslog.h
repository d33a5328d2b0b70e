// The access log: setting aside under a time-stamped name, the title line,
// the writer through which every byte reaches the file,
// and the CSV form of a row (code page 932, CR LF). Rows are gathered into a
// batch and reach the file with one write per batch.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "capture/output/csvrow.h"
#include "capture/output/diag.h"
#include "capture/output/rowfile.h"
#include "capture/output/rowsink.h"
#include "capture/wire/framevalues.h"
#include "platform/files.h"

namespace nbl {

// The first line of every file the program begins (178 bytes, 16 columns).
inline constexpr const char16_t kAccessLogTitle[] =
    u"Time,Action,Process ID,Session ID,Tree ID,Server IP,Server Port,Client IP,Client "
    u"Port,Client Computer Name,Client User Name,Idle Time,Exists,Attributes,Access "
    u"Status,Share Path\r\n";

// Renames a log to its set-aside name, never over an existing file. With a
// diag the failure is written to the error log; without one (the error and
// debug logs at start-up, before any log is open) the caller says it.
bool SetLogAside(Diag* diag, const char* path, const char* newPath);

// path + the stamp YYMMDDhhmmss + extension (at most its first 15 characters),
// e.g. /var/log/Nimbrel.log -> /var/log/Nimbrel241211093005.log. False when
// the name would not fit 511 bytes.
bool MakeStampedName(const char* path, const std::tm& local, char* out);

class AccessLog : public RowSink {
 public:
  explicit AccessLog(Diag& diag) : diag_(diag) {}
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // The three ways a byte reaches the file (the error log names them all
  // "LogFileAccess"): open it at path, append one line (size is its length in
  // characters, used only in the failure line), and SetLogAside above.
  bool OpenFile(const char* path);
  bool AppendText(const U16* text, int size);

  // Capture start, with the file placed at path: set an existing one aside
  // (when rotate is set), open it and write the title line. Returns the exit
  // code when the program must end.
  std::optional<int> OpenAtCaptureStart(const char* path, bool rotate, int64_t now);

  // The row in CSV, added to the batch.
  void Write(const AccessRow& row) override;
  // Writes the batch: whole rows or none of them. A batch smaller than
  // SetWriteAtBytes stays for the next one.
  void Flush() override;
  // A replay's rows wait for nobody: written in batches of about `bytes` (a
  // batch goes out as soon as it reaches them, and at the end), not after
  // every frame. 0, the default: every Flush writes.
  void SetWriteAtBytes(size_t bytes) { writeAtBytes_ = bytes; }

  // Writes the row held in the shared message buffer at once; reports a failure.
  bool WriteRow(size_t length);

  // Between two batches: opens the access log again at its path (after
  // logrotate moved it), or sets it aside under its time-stamped name for
  // `now` and begins a new file. A file begun empty gets the title line.
  bool Reopen();
  bool SetAside(int64_t now);
  // Rows kept while the file cannot be written, and how often it is tried again.
  void SetKeptLimit(uint64_t rows) {
    keptLimit_ = rows;
    file_.SetKeptLimit(rows);
  }
  void SetRetryInterval(int64_t ms) { file_.SetRetryInterval(ms); }

  void Close();
  const char* path() const { return path_; }
  uint64_t size() const { return file_.size(); }
  // Rows that never reached the file: not encodable, or dropped while the
  // file could not be written.
  uint64_t rowsLost() const { return rowsLost_ + file_.rowsDropped(); }

 private:
  std::optional<int> FailAndEnd(std::u16string_view logLine, std::u16string_view consoleLine,
                                int line);
  size_t Encode(const U16* text);
  size_t Encode(const U16* text, size_t units);
  bool WriteBatch(const char* bytes, size_t n, size_t units, size_t rows);
  void WriteOut();
  void CutPartialRowAt(const char* path);

  Diag& diag_;
  RowFile file_;
  int openError_ = 0;  // the system's code of the last open that failed
  uint64_t keptLimit_ = kDefaultKeptRows;
  char path_[kLogPathCap] = {0};
  Codec codec_{Encoding::kCp932};
  U16 row_[kCsvRowCap] = {0};             // the row being formed
  char bytes_[kCsvRowCap * 2 + 1] = {0};  // and encoded
  std::string batch_;                     // encoded rows not yet written
  size_t batchUnits_ = 0;                 // their length in characters, for the failure line
  size_t batchRows_ = 0;
  size_t writeAtBytes_ = 0;
  int64_t timeSec_ = 0;               // the capture second of timeText_
  U16 timeText_[kTimeTextCap] = {0};  // empty: not formed yet
  PlainConnectionMemo plainMemo_;     // the last plain row's connection columns
  uint64_t rowsLost_ = 0;
};

// The common ending of a fatal start-up failure that waits for a key.
void PauseThenEnd(Diag& diag);

}  // namespace nbl
