#include "capture/fileaccess/rowqueue.h"

namespace nbl {
namespace {

// More waiting rows than this (a flood of requests within the delay) are
// written at once rather than held without bound.
constexpr size_t kMostWaiting = 4096;

}  // namespace

void RowQueue::Write(const AccessRow& row) {
  if (items_.empty()) {
    out_.Write(row);
    out_.Flush();
    return;
  }
  Item item;
  item.row = row;
  items_.push_back(std::move(item));
}

void RowQueue::SubmitFile(std::unique_ptr<FileRowJob> job) {
  Item item;
  item.dueMs = job->sec * 1000 + job->usec / 1000 + kExamineDelayMs;
  item.file = std::move(job);
  items_.push_back(std::move(item));
  if (items_.size() <= kMostWaiting) return;
  while (items_.size() > kMostWaiting) WriteFront();
  out_.Flush();
}

void RowQueue::Release(int64_t nowMs) {
  bool any = false;
  while (!items_.empty() && (!items_.front().file || items_.front().dueMs <= nowMs)) {
    WriteFront();
    any = true;
  }
  if (any) out_.Flush();
}

void RowQueue::WriteFront() {
  Item item = std::move(items_.front());
  items_.pop_front();
  if (item.file) {
    WriteAccessRow(fa_, *item.file, out_);
    return;
  }
  out_.Write(item.row);
}

}  // namespace nbl
