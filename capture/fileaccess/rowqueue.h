// Rows on their way to the sinks. A CREATE or SET_INFO request is seen
// before the server acts on it, so the file it names is looked at a moment
// later (kExamineDelayMs of capture time). Every row, tree rows too, is named
// at its release: the client directory says whose session it is, waiting a
// bounded time for the server's list. Rows that come in the meantime wait
// behind it, so the log keeps the order of the events and each row keeps the
// time of its own frame. Rows released together reach the sinks as one batch.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capture/fileaccess/accessrow.h"
#include "capture/fileaccess/fileaccess.h"
#include "capture/output/rowsink.h"

namespace nbl {

inline constexpr int64_t kExamineDelayMs = 1000;
// A file row also waits for the server's answer to its request: at most this
// long when none came, longer after an interim answer (an oplock or lease
// break takes the server up to 35 s). Past it the row is written, counted.
inline constexpr int64_t kAnswerWaitMs = 5000;
inline constexpr int64_t kPendingAnswerWaitMs = 60000;

class RowQueue : public RowSink {
 public:
  RowQueue(FileAccess& fa, RowSink& out) : fa_(fa), out_(out) {}

  // A tree event's row: out as soon as its session is named.
  void Write(const AccessRow& row) override { Take(AccessRow(row)); }
  void Take(AccessRow&& row) override;
  void Flush() override { out_.Flush(); }
  // A job to fill for SubmitFile: one written before, or a new one. Its
  // fields hold whatever they held: the caller sets every one.
  std::unique_ptr<FileRowJob> NewJob();
  // A file row, examined and written once the capture has moved on by the delay.
  void SubmitFile(std::unique_ptr<FileRowJob> job);
  // Writes, in order, every row whose time has come at capture time nowMs.
  void Release(int64_t nowMs) { Release(nowMs, false); }
  // Writes everything that waits (end of the capture), named as well as can be now.
  void ReleaseAll() { Release(INT64_MAX, true); }
  size_t size() const { return items_.size(); }

 private:
  // One of the two row kinds, each behind a pointer: thousands wait at a
  // time, and an item is moved as it goes in and out.
  struct Item {
    std::unique_ptr<FileRowJob> file;  // null for a tree row
    std::unique_ptr<AccessRow> row;    // a tree row
    int64_t dueMs = 0;
    int64_t frameMs = 0;
  };
  void Release(int64_t nowMs, bool force);
  static bool Due(const Item& item, int64_t nowMs);
  // Names the front row and writes it; false when it must wait.
  bool WriteFront(int64_t nowMs, bool force);

  FileAccess& fa_;
  RowSink& out_;
  std::deque<Item> items_;
  // Jobs of rows written, kept for the next requests: a job is 9 KiB, and
  // one reused is already in the cache.
  std::vector<std::unique_ptr<FileRowJob>> spare_;
  RowIdentity identity_;  // the front row's names; its texts' storage is reused
};

}  // namespace nbl
