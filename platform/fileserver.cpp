#include <chrono>

#include "platform/fileserver.h"

namespace nbl {

ServerListFeed::ServerListFeed(TakeServerListsFn take, int64_t intervalMs)
    : take_(std::move(take)),
      intervalMs_(intervalMs < 1 ? 1 : intervalMs),
      latest_(std::make_shared<ServerLists>()),
      thread_([this] { Run(); }) {}

ServerListFeed::~ServerListFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

std::shared_ptr<const ServerLists> ServerListFeed::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);  // held only to copy the pointer
  return latest_;
}

void ServerListFeed::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

void ServerListFeed::Demand() { demanded_.store(true, std::memory_order_relaxed); }

void ServerListFeed::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Woken by a request or a stop; else every interval, to see whether the
    // capture asked for the lists meanwhile.
    wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_),
                   [this] { return requested_ || stop_.load(); });
    if (stop_.load()) return;
    if (!requested_ && !demanded_.exchange(false)) continue;
    requested_ = false;
    std::shared_ptr<const ServerLists> before = latest_;
    lock.unlock();
    auto next = std::make_shared<ServerLists>();
    take_(next.get(), stop_);
    ++takes_;
    // The generations move only with the content, so that a reader can keep
    // what it built from an unchanged list.
    next->sessions.generation = before->sessions.generation;
    next->files.generation = before->files.generation;
    if (next->sessions.items != before->sessions.items ||
        next->sessions.status != before->sessions.status || before->askedAtMs < 0)
      ++next->sessions.generation;
    if (next->files.items != before->files.items || next->files.status != before->files.status ||
        before->askedAtMs < 0)
      ++next->files.generation;
    lock.lock();
    latest_ = std::move(next);
  }
}

}  // namespace nbl
