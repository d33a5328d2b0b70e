#include "platform/fileserver.h"

#include <chrono>

namespace nbl {

void CarryGenerations(const ServerLists& before, ServerLists* next) {
  next->sessions.generation = before.sessions.generation;
  next->files.generation = before.files.generation;
  const bool first = before.askedAtMs < 0;
  if (first || next->sessions.items != before.sessions.items ||
      next->sessions.status != before.sessions.status)
    ++next->sessions.generation;
  if (first || next->files.items != before.files.items || next->files.status != before.files.status)
    ++next->files.generation;
}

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

void ServerListFeed::Demand() {
  demanded_.store(true, std::memory_order_relaxed);
}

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
    CarryGenerations(*before, next.get());
    lock.lock();
    latest_ = std::move(next);
  }
}

}  // namespace nbl
