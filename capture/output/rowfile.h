// A file of rows (the access log, the JSON Lines log) that loses no row
// silently. Rows reach it in batches, each written whole or not at all. A
// batch the file cannot take (disk full, file system gone read-only, the file
// could not be reopened) is kept in memory, up to a number of rows, and
// written ahead of the next batch once the file takes it again; the rows that
// did not fit are counted. The file can be reopened at its path (after
// logrotate moved it) or set aside under a new name, between two batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/output/diag.h"
#include "platform/files.h"

namespace nbl {

// Rows kept while a file cannot be written, unless set otherwise (about 20 MB
// of CSV rows), and how often a failing file is tried again.
inline constexpr uint64_t kDefaultKeptRows = 100000;
inline constexpr int64_t kDefaultRetryMs = 1000;

// What one write did, for the owner's report.
struct RowWriteResult {
  bool written = false;          // everything given, and everything kept before, is in the file
  bool began = false;            // this write is the first that failed since writing worked
  bool recovered = false;        // writing works again after failures
  int err = 0;                   // system error code of the failure
  uint64_t rowsKept = 0;         // rows in memory after this write
  uint64_t rowsWrittenLate = 0;  // with recovered: the kept rows now written
  uint64_t droppedNow = 0;       // rows that did not fit into memory in this write
};

class RowFile {
 public:
  RowFile() = default;
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;

  // Opens (creates) the file at path for appending and remembers the path.
  bool Open(const char* path, int* err);
  // Written first into the file whenever it is begun empty by a reopen.
  void SetHeader(std::string_view bytes) { header_ = bytes; }
  // How many rows may wait in memory (0: none).
  void SetKeptLimit(uint64_t rows) { keptLimit_ = rows; }
  // While writes fail, the file is tried again at most this often; the rows
  // in between are kept without a try (each try writes every kept row).
  void SetRetryInterval(int64_t ms) { retryMs_ = ms; }

  // Writes rows (whole rows, `rows` of them), after any kept ones.
  RowWriteResult Write(std::string_view bytes, uint64_t rows);
  // Tries to write the kept rows alone.
  RowWriteResult Retry() { return Write({}, 0); }

  // Closes the file and opens it again at its path, creating it (with the
  // header) when it is gone or empty. False with *err when it cannot be
  // opened; kept rows then wait, and every write tries to open it again.
  bool Reopen(int* err);
  // Closes the file, renames it to newPath (never replacing a file there),
  // and reopens its path as a new file. False with *err when the rename
  // failed; the file is then reopened and goes on as it was.
  bool SetAside(const char* newPath, int* err);
  // Cuts a row left unfinished at the end of the open file; bytes cut.
  long CutPartialRow() { return file_.CutPartialLine(); }

  // The last write; rows still kept then are lost, and counted.
  RowWriteResult Close();

  bool is_open() const { return file_.is_open(); }
  bool failing() const { return failing_; }
  const char* path() const { return path_.c_str(); }
  uint64_t size() const { return size_; }  // bytes in the file
  uint64_t rowsKept() const { return keptRows_; }
  uint64_t rowsDropped() const { return dropped_; }

 private:
  bool OpenAt(int* err);
  void Keep(std::string_view bytes, uint64_t rows, RowWriteResult* r);

  AccessFile file_;
  std::string path_;
  std::string header_;
  std::string kept_;  // rows not yet written, in order
  uint64_t keptRows_ = 0;
  uint64_t keptLimit_ = kDefaultKeptRows;
  int64_t retryMs_ = kDefaultRetryMs;
  int64_t lastTryMs_ = 0;
  uint64_t dropped_ = 0;
  uint64_t size_ = 0;
  bool failing_ = false;
  bool needsOpen_ = false;  // a reopen failed: open before the next write
};

// The report of a write for a file named `what` ("access log", "JSON Lines
// log"): an [Err] line and a console line when writing stops, when rows no
// longer fit into memory, and when writing works again (how many rows came
// late, how many were dropped). Quiet while nothing changes.
void ReportRowWrite(Diag& diag, const char* what, const RowWriteResult& r, uint64_t keptLimit,
                    uint64_t droppedTotal);

}  // namespace nbl
