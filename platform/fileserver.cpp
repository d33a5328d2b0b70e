#include "platform/fileserver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/threads.h"

namespace nbl {

void CarryGenerations(const ServerLists& before, ServerLists* next) {
  next->sessions.generation = before.sessions.generation;
  next->files.generation = before.files.generation;
  next->trees.generation = before.trees.generation;
  const bool first = before.askedAtMs < 0;
  if (first || next->sessions.items != before.sessions.items ||
      next->sessions.status != before.sessions.status)
    ++next->sessions.generation;
  if (first || next->files.items != before.files.items || next->files.status != before.files.status)
    ++next->files.generation;
  if (first || next->trees.items != before.trees.items || next->trees.status != before.trees.status)
    ++next->trees.generation;
}

struct ServerListFeed::State {
  TakeServerListsFn take;
  int64_t intervalMs = 1;
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<const ServerLists> latest = std::make_shared<ServerLists>();
  bool requested = true;  // the first list is taken at once
  bool done = false;      // the thread has ended
  std::atomic<bool> demanded{false};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> takes{0};
};

ServerListFeed::ServerListFeed(TakeServerListsFn take, int64_t intervalMs)
    : state_(std::make_shared<State>()) {
  state_->take = std::move(take);
  state_->intervalMs = intervalMs < 1 ? 1 : intervalMs;
  thread_ = std::thread([st = state_] { Run(st); });
}

ServerListFeed::~ServerListFeed() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stop.store(true);
  state_->wake.notify_all();
  const bool ended = state_->wake.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                           [this] { return state_->done; });
  lock.unlock();
  if (ended)
    thread_.join();
  else
    thread_.detach();  // stuck in the system: it ends with the process
}

std::shared_ptr<const ServerLists> ServerListFeed::Latest() const {
  std::lock_guard<std::mutex> lock(state_->mutex);  // held only to copy the pointer
  return state_->latest;
}

void ServerListFeed::Request() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->requested = true;
  }
  state_->wake.notify_all();
}

void ServerListFeed::Demand() {
  state_->demanded.store(true, std::memory_order_relaxed);
}

uint64_t ServerListFeed::takes() const {
  return state_->takes.load();
}

void ServerListFeed::Run(const std::shared_ptr<State>& st) {
  YieldToCapture();
  std::unique_lock<std::mutex> lock(st->mutex);
  for (;;) {
    // Woken by a request or a stop; else every interval, to see whether the
    // capture asked for the lists meanwhile.
    st->wake.wait_for(lock, std::chrono::milliseconds(st->intervalMs),
                      [&] { return st->requested || st->stop.load(); });
    if (st->stop.load()) break;
    if (!st->requested && !st->demanded.exchange(false)) continue;
    st->requested = false;
    std::shared_ptr<const ServerLists> before = st->latest;
    lock.unlock();
    auto next = std::make_shared<ServerLists>();
    st->take(next.get(), st->stop);
    CarryGenerations(*before, next.get());
    lock.lock();
    st->latest = std::move(next);
    ++st->takes;  // counted once readers can have it
  }
  st->done = true;
  st->wake.notify_all();
}

const ServerList<ServerSession>& FeedFileServer::Sessions() {
  feed_.Demand();
  heldSessions_ = feed_.Latest();
  return heldSessions_->sessions;
}

int64_t FeedFileServer::SessionsTakenAtMs() const {
  return heldSessions_ ? heldSessions_->askedAtMs : -1;
}

const ServerList<ServerOpenFile>& FeedFileServer::OpenFiles() {
  feed_.Demand();
  heldFiles_ = feed_.Latest();
  return heldFiles_->files;
}

const ServerList<ServerTreeConnect>* FeedFileServer::TreeConnects() {
  feed_.Demand();
  heldTrees_ = feed_.Latest();
  return &heldTrees_->trees;
}

}  // namespace nbl
