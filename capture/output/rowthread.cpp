/*
 * Double-buffers rows for one worker thread. Add fills filling_; Hand swaps it with working_ under
 * mu_ and sets busy_; Run calls work_ on working_ outside the lock, then clears busy_ and signals
 * done_. Hand must follow Wait, because a swap while busy_ would move the vector the thread is
 * reading.
 */
#include "capture/output/rowthread.h"

#include <utility>

namespace nbl {

RowThread::RowThread(size_t batchRows, Work work)
    : work_(std::move(work)),
      filling_(batchRows > 0 ? batchRows : 1),
      working_(filling_.size()),
      thread_([this] { Run(); }) {}

RowThread::~RowThread() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  handed_.notify_one();
  thread_.join();
}

void RowThread::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return !busy_; });
}

void RowThread::Hand() {
  if (filled_ == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(filling_, working_);
    workingCount_ = filled_;
    filled_ = 0;
    busy_ = true;
  }
  handed_.notify_one();
}

void RowThread::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    handed_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;
    lock.unlock();
    work_(working_.data(), workingCount_);
    lock.lock();
    busy_ = false;
    done_.notify_one();
  }
}

}  // namespace nbl
