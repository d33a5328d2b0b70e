// Rows as JSON Lines: one UTF-8 object per line, for log shippers and SIEMs.
// Names are written as the wire and the server gave them (never through code
// page 932); times are ISO 8601 local time with microseconds and the offset.
// The fields are listed in docs/running.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "capture/output/diag.h"
#include "capture/output/rowfile.h"
#include "capture/output/rowsink.h"

namespace nbl {

// Appends the capture time sec/usec as ISO 8601 local time with microseconds
// and the UTC offset (2026-12-13T10:11:12.123456+09:00), unquoted; false,
// with nothing appended, when the time has no local form.
bool AppendLocalTime(int64_t sec, int32_t usec, std::string* out);
// Appends one row's object and its line end to out.
void AppendJsonRow(const AccessRow& row, std::string* out);
// Appends one alert's object ({"type":"alert",...}) and its line end to out.
void AppendJsonAlert(const AlertRecord& alert, std::string* out);

class JsonLinesSink : public RowSink {
 public:
  // Write failures are reported to diag's error log when one is given.
  explicit JsonLinesSink(Diag* diag = nullptr) : diag_(diag) {}
  JsonLinesSink(const JsonLinesSink&) = delete;
  JsonLinesSink& operator=(const JsonLinesSink&) = delete;
  ~JsonLinesSink() override { Close(); }

  // path "-" is standard output. False with the system's error code when the
  // file cannot be opened for appending.
  bool Open(const char* path, int* err);
  bool is_open() const { return toStdout_ || opened_; }
  void Write(const AccessRow& row) override;
  void WriteAlert(const AlertRecord& alert) override;
  // Writes the batch, whole rows or none; rows the file cannot take are kept
  // (up to SetKeptLimit) and written with a later batch; see RowFile.
  void Flush() override;
  void Close();
  // Between two batches: opens the file again at its path (logrotate moved
  // it), or renames it to newPath first. Failures are reported.
  bool Reopen();
  bool SetAside(const char* newPath);
  // Before Open.
  void SetKeptLimit(uint64_t rows) { keptLimit_ = rows; }
  void SetRetryInterval(int64_t ms) { retryMs_ = ms; }

  // Set when a batch could not be written; rows that could not be written.
  int lastError() const { return lastError_; }
  uint64_t rowsLost() const { return rowsLost_ + file_.rowsDropped(); }
  uint64_t rowsWritten() const { return rowsWritten_; }
  const char* path() const { return file_.path(); }
  bool toFile() const { return opened_; }

 private:
  void Report(const RowWriteResult& r, uint64_t keptBefore);

  Diag* diag_;
  RowFile file_;
  bool opened_ = false;
  bool toStdout_ = false;
  std::string batch_;
  size_t batchRows_ = 0;
  int lastError_ = 0;
  uint64_t rowsLost_ = 0;  // standard output only
  uint64_t rowsWritten_ = 0;
  uint64_t keptLimit_ = kDefaultKeptRows;
  int64_t retryMs_ = kDefaultRetryMs;
};

}  // namespace nbl
