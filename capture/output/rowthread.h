// Rows handed in batches to a thread of their own, one batch in hand at a
// time: the caller fills the next batch while the thread works through the
// last. Each batch is handed over only once the one before it is done, so
// the caller knows, at the moment of every hand-over, exactly which rows the
// thread has finished. Nothing is dropped: a caller that is ahead waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/output/accessrow.h"

namespace nbl {

class RowThread {
 public:
  // work: run on the thread for each batch, with its rows in order.
  using Work = std::function<void(const AccessRow* rows, size_t count)>;
  RowThread(size_t batchRows, Work work);
  // Waits for the batch in hand; rows added and not handed over are left.
  ~RowThread();
  RowThread(const RowThread&) = delete;
  RowThread& operator=(const RowThread&) = delete;

  // A copy of the row into the batch being filled (its slot's texts keep
  // their storage from the batch before: no allocation once warm).
  void Add(const AccessRow& row) { filling_[filled_++] = row; }
  bool full() const { return filled_ == filling_.size(); }
  bool empty() const { return filled_ == 0; }
  // Until the batch in hand is done.
  void Wait();
  // Hands over the batch filled; the one before must be done (Wait).
  void Hand();

 private:
  void Run();

  Work work_;
  std::vector<AccessRow> filling_, working_;
  size_t filled_ = 0;
  size_t workingCount_ = 0;
  std::mutex mu_;
  std::condition_variable handed_, done_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace nbl
