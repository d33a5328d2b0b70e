// The host-name cache: answers kept for their lifetime, a bounded count, and
// look-ups that never wait for the resolver once the cache's thread runs.
#include "capture/smb2/namecache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nbl {
namespace {

// A resolver with fixed answers that counts its calls; an address without
// an answer fails as an unregistered one does.
struct CountingResolver {
  std::map<std::string, std::string> names;
  std::map<std::string, int> calls;
  int operator()(const char* ip, char* host, size_t cap) {
    ++calls[ip];
    std::memset(host, 0, cap);
    auto it = names.find(ip);
    if (it == names.end()) return -2;
    std::snprintf(host, cap, "%s", it->second.c_str());
    return 0;
  }
};

struct CacheRun {
  CountingResolver resolver;
  int64_t now = 1000;
  ResolveNameFn fn = [this](const char* ip, char* host, size_t cap) {
    return resolver(ip, host, cap);
  };
  NameCache cache;
  explicit CacheRun(NameCacheSettings s = {}) : cache(fn, s) {
    cache.SetClock([this] { return now; });
  }
  std::string Name(const char* ip, int* rc = nullptr) {
    char host[64];
    int r = cache.Lookup(ip, host, sizeof host);
    if (rc) *rc = r;
    return host;
  }
};

TEST(NameCache, WithoutItsThreadAMissIsResolvedInLine) {
  CacheRun run;
  run.resolver.names["10.99.0.2"] = "labclient";
  int rc = -1;
  EXPECT_EQ(run.Name("10.99.0.2", &rc), "labclient");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(run.Name("10.99.0.3", &rc), "");
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(run.resolver.calls["10.99.0.2"], 1);
}

TEST(NameCache, AnswersAreKeptForTheirLifetime) {
  NameCacheSettings s;
  s.positiveMs = 1000;
  s.negativeMs = 100;
  struct Case {
    const char* address;
    int64_t after;  // ms after the first look-up
    int wantCalls;
  };
  const Case cases[] = {
      {"10.99.0.2", 999, 1},   // a name, within its lifetime
      {"10.99.0.2", 1000, 2},  // a name, run out
      {"10.99.0.3", 99, 1},    // no name, within the shorter lifetime
      {"10.99.0.3", 100, 2},   // no name, run out
  };
  for (const Case& c : cases) {
    CacheRun run(s);
    run.resolver.names["10.99.0.2"] = "labclient";
    run.Name(c.address);
    run.now += c.after;
    run.Name(c.address);
    EXPECT_EQ(run.resolver.calls[c.address], c.wantCalls) << c.address << " +" << c.after;
  }
}

TEST(NameCache, CountIsBoundedAndTheSoonestToExpireGoes) {
  NameCacheSettings s;
  s.maxNames = 2;
  CacheRun run(s);
  run.resolver.names["10.0.0.1"] = "one";
  run.Name("10.0.0.1");
  run.now += 10;
  run.Name("10.0.0.2");  // no name: the shorter lifetime
  run.now += 10;
  run.Name("10.0.0.3");
  EXPECT_EQ(run.cache.size(), 2u);
  EXPECT_EQ(run.cache.counters().evicted, 1u);
  run.Name("10.0.0.1");  // still known
  EXPECT_EQ(run.resolver.calls["10.0.0.1"], 1);
  run.Name("10.0.0.2");  // forgotten: asked again
  EXPECT_EQ(run.resolver.calls["10.0.0.2"], 2);
}

// A resolver held until the test lets it go; then it answers `name`, or
// "no name" when there is none.
struct HeldResolver {
  explicit HeldResolver(const char* answer) : name(answer) {}
  const char* name;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  // The cache keeps a reference to its resolver: this one lives as long.
  ResolveNameFn fn = [this](const char*, char* host, size_t cap) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return released; });
    std::memset(host, 0, cap);
    if (name == nullptr) return -2;
    std::snprintf(host, cap, "%s", name);
    return 0;
  };
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m);
      released = true;
    }
    cv.notify_all();
  }
};

// The resolver is held until the test lets it go: the look-up must not wait.
TEST(NameCache, WithItsThreadALookUpNeverWaits) {
  HeldResolver resolver("labclient");
  NameCache cache(resolver.fn);
  cache.StartThread();
  char host[64];
  EXPECT_EQ(cache.Lookup("10.99.0.2", host, sizeof host), kNameNotYetKnown);
  EXPECT_STREQ(host, "");
  EXPECT_EQ(cache.Lookup("10.99.0.2", host, sizeof host), kNameNotYetKnown);
  EXPECT_EQ(cache.counters().queued, 1u);  // asked once, however often looked up
  resolver.Release();
  cache.WaitIdle();
  EXPECT_EQ(cache.Lookup("10.99.0.2", host, sizeof host), 0);
  EXPECT_STREQ(host, "labclient");
  cache.StopThread();
}

TEST(NameCache, AFullQueueIsCountedAndAskedAgainLater) {
  HeldResolver resolver(nullptr);
  NameCacheSettings s;
  s.maxQueued = 1;
  NameCache cache(resolver.fn, s);
  cache.StartThread();
  char host[64];
  // The first may already be with the resolver; at most one more waits.
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) cache.Lookup(ip, host, sizeof host);
  NameCacheCounters c = cache.counters();
  EXPECT_EQ(c.queued + c.unqueued, 3u);
  EXPECT_GE(c.unqueued, 1u);
  resolver.Release();
  cache.WaitIdle();
  cache.StopThread();
}

// A resolver that hangs (time-outs of unreachable name servers) does not hold
// up the end of the program: the thread is let go, not waited for.
TEST(NameCache, StoppingDoesNotWaitForALookUpInProgress) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();  // the resolver's copy keeps it for the thread
  ResolveNameFn hung = [gate](const char*, char* host, size_t cap) {
    std::unique_lock<std::mutex> lock(gate->m);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&gate] { return gate->release; });
    std::memset(host, 0, cap);
    return -2;
  };
  {
    NameCache cache(hung);
    cache.StartThread();
    char host[64];
    EXPECT_EQ(cache.Lookup("10.0.0.1", host, sizeof host), kNameNotYetKnown);
    {
      std::unique_lock<std::mutex> lock(gate->m);
      gate->cv.wait(lock, [&gate] { return gate->entered; });
    }
    cache.StopThread();  // returns while the resolver is still held
  }
  std::lock_guard<std::mutex> lock(gate->m);
  gate->release = true;
  gate->cv.notify_all();
}

}  // namespace
}  // namespace nbl
