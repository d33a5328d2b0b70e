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
#include <memory>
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
  // Ends the thread without waiting for a look-up in progress; what it had not
  // resolved yet stays unknown.
  void StopThread();

  // The host name of the address into host (cap bytes, zero-filled first) and
  // the resolver's result code; kNameNotYetKnown with an empty host while the
  // cache's thread has yet to resolve it.
  int Lookup(const char* address, char* host, size_t cap);

  // Returns once every queued address has been resolved (tests).
  void WaitIdle();

  void SetClock(ClockFn clock) { shared_->clock = std::move(clock); }
  NameCacheCounters counters() const;
  size_t size() const;

 private:
  struct Entry {
    std::string host;
    int result = 0;
    int64_t expiresMs = 0;
  };
  // What the cache's thread shares with it. The thread holds it too, so that
  // a thread still waiting on the resolver at the end is let go rather than
  // waited for (a resolver's time-outs run to seconds).
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::unordered_map<std::string, Entry> names;
    std::deque<std::string> queue;
    std::unordered_set<std::string> waiting;  // queued or being resolved
    NameCacheCounters counters;
    bool stop = false;
    NameCacheSettings settings;
    ClockFn clock;
    void Store(const std::string& address, std::string host, int result);  // mutex held
  };
  static int Resolve(const ResolveNameFn& resolve, const std::string& address, std::string* host);
  // `resolve` is the thread's own copy, held by the thread for its whole run.
  static void Run(std::shared_ptr<Shared> shared, const ResolveNameFn& resolve);

  const ResolveNameFn& resolve_;
  std::shared_ptr<Shared> shared_;
  bool threadRuns_ = false;
};

}  // namespace nbl
