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

namespace {

template <class T>
void CountTake(const ServerList<T>& before, bool taken, bool stopped, int64_t tookMs,
               ServerList<T>* next) {
  next->takes = before.takes;
  next->failedTakes = before.failedTakes;
  next->tookMs = before.tookMs;
  if (!taken || stopped) return;
  next->tookMs = tookMs;
  ++next->takes;
  if (next->status != 0) ++next->failedTakes;
}

}  // namespace

void CarryTakeCounts(const ServerLists& before, bool filesTaken, bool othersTaken, bool stopped,
                     int64_t tookMs, ServerLists* next) {
  CountTake(before.sessions, othersTaken, stopped, tookMs, &next->sessions);
  CountTake(before.trees, othersTaken, stopped, tookMs, &next->trees);
  CountTake(before.files, filesTaken, stopped, tookMs, &next->files);
}

int64_t OpenFileWaitMs(int64_t tookMs, int failedInARow, const OpenFilePacing& pacing) {
  const int64_t ceiling = pacing.ceilingMs > pacing.floorMs ? pacing.ceilingMs : pacing.floorMs;
  int64_t wait = (tookMs > 0 ? tookMs : 0) * (pacing.factor > 1 ? pacing.factor : 1);
  if (wait > ceiling) wait = ceiling;  // and no overflow from the doubling below
  for (int i = 0; i < failedInARow && wait < ceiling; ++i) wait *= 2;
  if (wait > ceiling) wait = ceiling;
  return wait < pacing.floorMs ? pacing.floorMs : wait;
}

// One list thread and what it hands over.
struct ServerListFeed::Loop {
  TakeServerListsFn take;
  bool filesTaken = true;   // its take fills the open files
  bool othersTaken = true;  // and the sessions and trees
  std::shared_ptr<const ServerLists> latest = std::make_shared<ServerLists>();
  bool requested = true;  // the first list is taken at once
  bool done = false;      // the thread has ended
  std::atomic<bool> demanded{false};
  std::atomic<uint64_t> takes{0};
  std::thread thread;
};

struct ServerListFeed::State {
  int64_t intervalMs = 1;
  bool paced = false;  // the open files on a thread of their own
  OpenFilePacing pacing;
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stop{false};
  Loop sessions;
  Loop files;  // only when paced
};

ServerListFeed::ServerListFeed(TakeServerListsFn take, int64_t intervalMs)
    : state_(std::make_shared<State>()) {
  state_->sessions.take = std::move(take);
  state_->intervalMs = intervalMs < 1 ? 1 : intervalMs;
  Start();
}

ServerListFeed::ServerListFeed(ServerListTakes takes, int64_t intervalMs, OpenFilePacing pacing)
    : state_(std::make_shared<State>()) {
  state_->sessions.take = std::move(takes.sessions);
  state_->sessions.filesTaken = false;
  state_->files.take = std::move(takes.files);
  state_->files.othersTaken = false;
  state_->intervalMs = intervalMs < 1 ? 1 : intervalMs;
  state_->paced = true;
  state_->pacing = pacing;
  Start();
}

void ServerListFeed::Start() {
  State* st = state_.get();
  st->sessions.thread = std::thread([s = state_] { Run(s, &s->sessions); });
  if (st->paced) st->files.thread = std::thread([s = state_] { Run(s, &s->files); });
}

ServerListFeed::~ServerListFeed() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stop.store(true);
  state_->wake.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  bool ended[2] = {false, false};
  Loop* loops[2] = {&state_->sessions, &state_->files};
  for (int i = 0; i < 2; ++i)
    ended[i] = !loops[i]->thread.joinable() ||
               state_->wake.wait_until(lock, deadline, [&] { return loops[i]->done; });
  lock.unlock();
  for (int i = 0; i < 2; ++i) {
    if (!loops[i]->thread.joinable()) continue;
    if (ended[i])
      loops[i]->thread.join();
    else
      loops[i]->thread.detach();  // stuck in the system: it ends with the process
  }
}

std::shared_ptr<const ServerLists> ServerListFeed::Latest() const {
  std::lock_guard<std::mutex> lock(state_->mutex);  // held only to copy the pointer
  return state_->sessions.latest;
}

std::shared_ptr<const ServerLists> ServerListFeed::LatestFiles() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->paced ? state_->files.latest : state_->sessions.latest;
}

void ServerListFeed::Request() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sessions.requested = true;
  }
  state_->wake.notify_all();
}

void ServerListFeed::Demand() {
  state_->sessions.demanded.store(true, std::memory_order_relaxed);
  state_->files.demanded.store(true, std::memory_order_relaxed);
}

uint64_t ServerListFeed::takes() const {
  return state_->sessions.takes.load();
}

uint64_t ServerListFeed::fileTakes() const {
  return state_->paced ? state_->files.takes.load() : state_->sessions.takes.load();
}

void ServerListFeed::Run(const std::shared_ptr<State>& st, Loop* loop) {
  YieldToCapture();
  const bool paced = loop == &st->files;
  const auto interval = std::chrono::milliseconds(st->intervalMs);
  auto dueAt = std::chrono::steady_clock::now();
  int failedInARow = 0;
  std::unique_lock<std::mutex> lock(st->mutex);
  for (;;) {
    if (paced) {
      // Not before its time, whatever is asked; then as soon as the capture
      // asks, looked at every interval.
      st->wake.wait_until(lock, dueAt, [&] { return st->stop.load(); });
      if (st->stop.load()) break;
      if (!loop->requested && !loop->demanded.exchange(false)) {
        dueAt = std::chrono::steady_clock::now() + interval;
        continue;
      }
    } else {
      // Woken by a request or a stop; else every interval, to see whether the
      // capture asked for the lists meanwhile.
      st->wake.wait_for(lock, interval, [&] { return loop->requested || st->stop.load(); });
      if (st->stop.load()) break;
      if (!loop->requested && !loop->demanded.exchange(false)) continue;
    }
    loop->requested = false;
    std::shared_ptr<const ServerLists> before = loop->latest;
    lock.unlock();
    auto next = std::make_shared<ServerLists>();
    const auto began = std::chrono::steady_clock::now();
    loop->take(next.get(), st->stop);
    const auto ended = std::chrono::steady_clock::now();
    const int64_t tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - began).count();
    CarryGenerations(*before, next.get());
    CarryTakeCounts(*before, loop->filesTaken, loop->othersTaken, st->stop.load(), tookMs,
                    next.get());
    const bool failed = next->files.status != 0;
    lock.lock();
    loop->latest = std::move(next);
    ++loop->takes;  // counted once readers can have it
    if (paced) {
      failedInARow = failed ? failedInARow + 1 : 0;
      dueAt = ended + std::chrono::milliseconds(OpenFileWaitMs(tookMs, failedInARow, st->pacing));
    }
  }
  loop->done = true;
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
  heldFiles_ = feed_.LatestFiles();
  return heldFiles_->files;
}

const ServerList<ServerTreeConnect>* FeedFileServer::TreeConnects() {
  feed_.Demand();
  heldTrees_ = feed_.Latest();
  return &heldTrees_->trees;
}

}  // namespace nbl
