// Rows as JSON Lines: one UTF-8 object per line, for log shippers and SIEMs.
// Names are written as the wire and the server gave them (never through code
// page 932); times are ISO 8601 local time with microseconds and the offset.
// The fields are listed in docs/running.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "capture/output/diag.h"
#include "capture/output/rowsink.h"
#include "platform/files.h"

namespace nbl {

// Appends one row's object and its line end to out.
void AppendJsonRow(const AccessRow& row, std::string* out);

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
  bool is_open() const { return toStdout_ || file_.is_open(); }
  void Write(const AccessRow& row) override;
  // Writes the batch, whole rows or none; a failure is counted and reported.
  void Flush() override;
  void Close();

  // Set when a batch could not be written; the count of rows lost with it.
  int lastError() const { return lastError_; }
  uint64_t rowsLost() const { return rowsLost_; }
  uint64_t rowsWritten() const { return rowsWritten_; }

 private:
  Diag* diag_;
  AccessFile file_;
  bool toStdout_ = false;
  std::string batch_;
  size_t batchRows_ = 0;
  int lastError_ = 0;
  uint64_t rowsLost_ = 0;
  uint64_t rowsWritten_ = 0;
};

}  // namespace nbl
