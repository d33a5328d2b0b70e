// Host names of client addresses, remembered for a while. A row never waits
// on the resolver: once the cache's own thread runs, Lookup answers with what
// is known and queues the rest; the name is there for the client's next row.
// Without the thread (tests, replays) a miss is resolved on the caller's
// thread, so that the answer does not depend on timing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace nbl {

using ResolveNameFn = std::function<int(const char* address, char* host, size_t cap)>;

// The answer of a look-up that has not been made yet (no resolver uses it).
inline constexpr int kNameNotYetKnown = 1000;

struct NameCacheSettings {
  int64_t positiveMs = int64_t{10} * 60 * 1000;  // a name found is kept this long
  int64_t negativeMs = int64_t{60} * 1000;       // an address without a name, this long
  size_t maxNames = 4096;                        // addresses remembered at most
  size_t maxQueued = 256;                        // addresses waiting for the resolver at most
};

struct NameCacheCounters {
  uint64_t hits = 0;      // answered from what was known
  uint64_t resolved = 0;  // calls of the resolver
  uint64_t queued = 0;    // misses handed to the cache's thread
  uint64_t unqueued = 0;  // misses not queued because the queue was full (asked again later)
  uint64_t evicted = 0;   // names forgotten before their time because the cache was full
};

class NameCache {
 public:
  using ClockFn = std::function<int64_t()>;  // milliseconds, only ever increasing

  // `resolve` is read at each call, so that it may be replaced before the
  // first look-up.
  explicit NameCache(const ResolveNameFn& resolve, NameCacheSettings settings = {});
  ~NameCache();
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;

  // From now on misses are resolved on the cache's own thread.
  void StartThread();
  // Ends the thread; what it had not resolved yet stays unknown.
  void StopThread();

  // The host name of the address into host (cap bytes, zero-filled first) and
  // the resolver's result code; kNameNotYetKnown with an empty host while the
  // cache's thread has yet to resolve it.
  int Lookup(const char* address, char* host, size_t cap);

  // Returns once every queued address has been resolved (tests).
  void WaitIdle();

  void SetClock(ClockFn clock) { clock_ = std::move(clock); }
  NameCacheCounters counters() const;
  size_t size() const;

 private:
  struct Entry {
    std::string host;
    int result = 0;
    int64_t expiresMs = 0;
  };
  void Store(const std::string& address, std::string host, int result);  // mutex held
  int Resolve(const std::string& address, std::string* host) const;
  void Run();

  const ResolveNameFn& resolve_;
  NameCacheSettings settings_;
  ClockFn clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::unordered_map<std::string, Entry> names_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> waiting_;  // queued or being resolved
  NameCacheCounters counters_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace nbl
