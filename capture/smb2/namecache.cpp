/*
 * Maps client addresses to host names behind one mutex, in a shared state that the owner and a
 * detached resolver thread both hold. Lookup answers from unexpired entries. With no thread it
 * resolves a miss inline; with one it queues the miss once, and Run resolves it outside the lock
 * and stores the result. StopThread leaves the old state to the ending thread and carries names,
 * counters, settings and clock into a fresh one, so a resolver call still running writes only into
 * the discarded state.
 */
#include "capture/smb2/namecache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/clock.h"
#include "platform/threads.h"

namespace nbl {
namespace {

void Give(const std::string& name, char* host, size_t cap) {
  if (cap == 0) return;
  // Copies at most cap-1 bytes and always terminates, so "host" with cap 3 gives "ho".
  const size_t n = std::min(name.size(), cap - 1);
  std::memcpy(host, name.data(), n);
  host[n] = 0;
}

}  // namespace

NameCache::NameCache(const ResolveNameFn& resolve, NameCacheSettings settings)
    : resolve_(resolve), shared_(std::make_shared<Shared>()) {
  shared_->settings = settings;
  shared_->clock = CoarseSteadyMs;  // read once per row
}

NameCache::~NameCache() {
  StopThread();
}

void NameCache::StartThread() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (threadRuns_) return;
  threadRuns_ = true;
  shared_->stop = false;
  // The thread gets its own copy of the resolver: it may outlive this record.
  std::thread(Run, shared_, resolve_).detach();
}

void NameCache::StopThread() {
  const std::shared_ptr<Shared> old = shared_;
  std::lock_guard<std::mutex> lock(old->mutex);
  if (!threadRuns_) return;
  threadRuns_ = false;
  old->stop = true;
  old->wake.notify_all();
  old->idle.notify_all();
  // The names known stay; the old thread ends with the old state.
  auto fresh = std::make_shared<Shared>();
  fresh->names = old->names;
  fresh->counters = old->counters;
  fresh->settings = old->settings;
  fresh->clock = old->clock;
  shared_ = std::move(fresh);
}

int NameCache::Resolve(const ResolveNameFn& resolve, const std::string& address,
                       std::string* host) {
  char buf[1025];
  int rc = resolve(address.c_str(), buf, sizeof buf);
  // A resolver that fills buf without a terminator still yields at most 1024 characters.
  buf[sizeof buf - 1] = 0;
  *host = buf;
  return rc;
}

void NameCache::Shared::Store(const std::string& address, std::string host, int result) {
  const int64_t now = clock();
  // Room is made only for a new address; replacing a known one keeps the count.
  if (names.size() >= settings.maxNames && names.find(address) == names.end()) {
    // Room first from what has run out, else from what runs out soonest.
    for (auto it = names.begin(); it != names.end();)
      it = it->second.expiresMs <= now ? names.erase(it) : std::next(it);
    if (names.size() >= settings.maxNames && !names.empty()) {
      auto soonest = names.begin();
      for (auto it = names.begin(); it != names.end(); ++it)
        if (it->second.expiresMs < soonest->second.expiresMs) soonest = it;
      names.erase(soonest);
      ++counters.evicted;
    }
  }
  // A cache sized 0 remembers nothing, so every look-up misses and resolves again.
  if (settings.maxNames == 0) return;
  Entry& e = names[address];
  e.host = std::move(host);
  e.result = result;
  // For example, now 1000 and result 0 with positiveMs 600000 expire at 601000; any nonzero result
  // uses negativeMs instead.
  e.expiresMs = now + (result == 0 ? settings.positiveMs : settings.negativeMs);
}

int NameCache::Lookup(const char* address, char* host, size_t cap) {
  const std::string key(address);
  // Only this thread replaces shared_ (StopThread): no count taken per row.
  Shared* s = shared_.get();
  std::unique_lock<std::mutex> lock(s->mutex);
  auto it = s->names.find(key);
  // An entry whose expiry equals the clock counts as a miss.
  if (it != s->names.end() && it->second.expiresMs > s->clock()) {
    ++s->counters.hits;
    Give(it->second.host, host, cap);
    return it->second.result;
  }
  if (!threadRuns_) {
    // No thread: resolved here, as the caller asked.
    lock.unlock();
    std::string name;
    const int rc = Resolve(resolve_, key, &name);
    lock.lock();
    ++s->counters.resolved;
    s->Store(key, name, rc);
    Give(name, host, cap);
    return rc;
  }
  Give(std::string(), host, cap);
  // The waiting set keeps an address that is queued or being resolved from being queued twice; a
  // miss dropped on a full queue is asked again by a later Lookup.
  if (s->waiting.count(key) == 0) {
    if (s->queue.size() >= s->settings.maxQueued) {
      ++s->counters.unqueued;
    } else {
      ++s->counters.queued;
      s->queue.push_back(key);
      s->waiting.insert(key);
      s->wake.notify_one();
    }
  }
  return kNameNotYetKnown;
}

void NameCache::Run(std::shared_ptr<Shared> s, const ResolveNameFn& resolve) {
  YieldToCapture();
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    s->wake.wait(lock, [&s] { return s->stop || !s->queue.empty(); });
    // Stop is checked before the queue, so addresses still queued at stop are never resolved.
    if (s->stop) return;
    std::string address = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    std::string name;
    const int rc = Resolve(resolve, address, &name);
    lock.lock();
    ++s->counters.resolved;
    s->Store(address, std::move(name), rc);
    s->waiting.erase(address);
    // Signalled once nothing is queued or in flight, releasing WaitIdle.
    if (s->waiting.empty()) s->idle.notify_all();
  }
}

void NameCache::WaitIdle() {
  // A local copy keeps the state alive if StopThread swaps shared_; its notify on the old state
  // also ends this wait.
  std::shared_ptr<Shared> s = shared_;
  std::unique_lock<std::mutex> lock(s->mutex);
  s->idle.wait(lock, [&s] { return s->stop || s->waiting.empty(); });
}

NameCacheCounters NameCache::counters() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->counters;
}

size_t NameCache::size() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->names.size();
}

}  // namespace nbl
