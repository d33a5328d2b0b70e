#include "capture/smb2/namecache.h"

#include <chrono>
#include <cstring>
#include <iterator>

namespace nbl {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Give(const std::string& name, char* host, size_t cap) {
  if (cap == 0) return;
  std::memset(host, 0, cap);
  std::memcpy(host, name.data(), name.size() < cap ? name.size() : cap - 1);
}

}  // namespace

NameCache::NameCache(const ResolveNameFn& resolve, NameCacheSettings settings)
    : resolve_(resolve), settings_(settings), clock_(SteadyMs) {}

NameCache::~NameCache() {
  StopThread();
}

void NameCache::StartThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void NameCache::StopThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  waiting_.clear();
  idle_.notify_all();
}

int NameCache::Resolve(const std::string& address, std::string* host) const {
  char buf[1025];
  int rc = resolve_(address.c_str(), buf, sizeof buf);
  buf[sizeof buf - 1] = 0;
  *host = buf;
  return rc;
}

void NameCache::Store(const std::string& address, std::string host, int result) {
  const int64_t now = clock_();
  if (names_.size() >= settings_.maxNames && names_.find(address) == names_.end()) {
    // Room first from what has run out, else from what runs out soonest.
    for (auto it = names_.begin(); it != names_.end();)
      it = it->second.expiresMs <= now ? names_.erase(it) : std::next(it);
    if (names_.size() >= settings_.maxNames && !names_.empty()) {
      auto soonest = names_.begin();
      for (auto it = names_.begin(); it != names_.end(); ++it)
        if (it->second.expiresMs < soonest->second.expiresMs) soonest = it;
      names_.erase(soonest);
      ++counters_.evicted;
    }
  }
  if (settings_.maxNames == 0) return;
  Entry& e = names_[address];
  e.host = std::move(host);
  e.result = result;
  e.expiresMs = now + (result == 0 ? settings_.positiveMs : settings_.negativeMs);
}

int NameCache::Lookup(const char* address, char* host, size_t cap) {
  const std::string key(address);
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = names_.find(key);
  if (it != names_.end() && it->second.expiresMs > clock_()) {
    ++counters_.hits;
    Give(it->second.host, host, cap);
    return it->second.result;
  }
  if (!thread_.joinable()) {
    // No thread: resolved here, as the caller asked.
    lock.unlock();
    std::string name;
    const int rc = Resolve(key, &name);
    lock.lock();
    ++counters_.resolved;
    Store(key, name, rc);
    Give(name, host, cap);
    return rc;
  }
  Give(std::string(), host, cap);
  if (waiting_.count(key) == 0) {
    if (queue_.size() >= settings_.maxQueued) {
      ++counters_.unqueued;
    } else {
      ++counters_.queued;
      queue_.push_back(key);
      waiting_.insert(key);
      wake_.notify_one();
    }
  }
  return kNameNotYetKnown;
}

void NameCache::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string address = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string name;
    const int rc = Resolve(address, &name);
    lock.lock();
    ++counters_.resolved;
    Store(address, std::move(name), rc);
    waiting_.erase(address);
    if (waiting_.empty()) idle_.notify_all();
  }
}

void NameCache::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty(); });
}

NameCacheCounters NameCache::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

size_t NameCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.size();
}

}  // namespace nbl
