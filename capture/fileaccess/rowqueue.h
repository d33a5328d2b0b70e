// Rows on their way to the sinks. A CREATE or SET_INFO request is seen
// before the server acts on it, so the file it names is looked at a moment
// later (kExamineDelayMs of capture time); rows of other events that come in
// the meantime wait behind it, so the log keeps the order of the events and
// each row keeps the time of its own frame. Rows released together reach the
// sinks as one batch.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "capture/fileaccess/accessrow.h"
#include "capture/fileaccess/fileaccess.h"
#include "capture/output/rowsink.h"

namespace nbl {

inline constexpr int64_t kExamineDelayMs = 1000;

class RowQueue : public RowSink {
 public:
  RowQueue(FileAccess& fa, RowSink& out) : fa_(fa), out_(out) {}

  // A complete row (a tree event): with nothing waiting it goes out at once.
  void Write(const AccessRow& row) override;
  void Flush() override { out_.Flush(); }
  // A file row, examined and written once the capture has moved on by the delay.
  void SubmitFile(std::unique_ptr<FileRowJob> job);
  // Writes, in order, every row whose time has come at capture time nowMs.
  void Release(int64_t nowMs);
  // Writes everything that waits (end of the capture).
  void ReleaseAll() { Release(INT64_MAX); }
  size_t size() const { return items_.size(); }

 private:
  struct Item {
    std::unique_ptr<FileRowJob> file;  // null for a complete row
    int64_t dueMs = 0;
    AccessRow row;
  };
  void WriteFront();

  FileAccess& fa_;
  RowSink& out_;
  std::deque<Item> items_;
};

}  // namespace nbl
