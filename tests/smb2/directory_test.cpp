#include "capture/smb2/directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace nbl {
namespace {

constexpr int64_t kFrame = 1796981405000;  // the row's capture time
constexpr int64_t kMinute = 60000;

ServerSession Session(std::u16string ip, std::u16string user, uint64_t id = 0) {
  ServerSession s;
  s.cname = std::move(ip);
  s.username = std::move(user);
  s.sessionId = id;
  s.cltype_name = u"SMB3_11";
  return s;
}

// A directory with its own quiet logs.
struct DirectoryRig {
  DirectoryRig() : diag(DiagSettingsOf(), console) { console.out = std::tmpfile(); }
  ~DirectoryRig() { std::fclose(console.out); }
  DiagSettings DiagSettingsOf() { return {zero, zero, zero, zero}; }
  void List(std::vector<ServerSession> items, int64_t askedAtMs, int status = 0,
            int64_t nowMs = kFrame) {
    list.items = std::move(items);
    list.status = status;
    ++list.generation;
    dir.Update(list, askedAtMs, nowMs, diag);
  }
  int32_t zero = 0;
  Console console;
  Diag diag;
  ServerList<ServerSession> list;
  ClientDirectory dir;
};

TEST(ClientDirectory, JoinRules) {
  const std::u16string ip = u"10.99.0.2";
  WireIdentity bob{u"bob", u"LAB", u"BOBPC", 0, false};
  WireIdentity carol{u"carol", u"LAB", u"CAROLPC", 0, false};
  WireIdentity anonymous{u"", u"", u"", 0, true};
  struct Case {
    const char* name;
    std::vector<ServerSession> list;
    int64_t askedAtMs;
    int status;
    uint64_t sessionId;
    const WireIdentity* wire;
    int64_t waitedMs;  // capture time since the row's frame
    bool force;
    bool wantWait;
    IdentitySource wantSource;
    std::u16string wantUser;
  } cases[] = {
      {"ids: joined by session id, not by address",
       {Session(ip, u"alice", 5), Session(ip, u"bob", 6)},
       kFrame + 100,
       0,
       6,
       nullptr,
       0,
       false,
       false,
       IdentitySource::kServer,
       u"bob"},
      {"ids: another session of the address names nobody else",
       {Session(ip, u"alice", 5)},
       kFrame + 100,
       0,
       7,
       nullptr,
       0,
       false,
       false,
       IdentitySource::kNone,
       u""},
      {"ids: a session the list never showed takes the wire user",
       {Session(ip, u"alice", 5)},
       kFrame + 100,
       0,
       7,
       &carol,
       0,
       false,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"ids: the list wins over the wire where it has the session",
       {Session(ip, u"alice", 5)},
       kFrame + 100,
       0,
       5,
       &carol,
       0,
       false,
       false,
       IdentitySource::kServer,
       u"alice"},
      {"ids: (auth in progress) is no name: the row waits",
       {Session(ip, u"(auth in progress)", 7)},
       kFrame + 100,
       0,
       7,
       &carol,
       100,
       false,
       true,
       IdentitySource::kNone,
       u""},
      {"ids: (auth in progress) after the wait: the wire names it",
       {Session(ip, u"(auth in progress)", 7)},
       kFrame + 100,
       0,
       7,
       &carol,
       3000,
       false,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"address: joined by address",
       {Session(ip, u"alice")},
       kFrame + 100,
       0,
       9,
       nullptr,
       0,
       false,
       false,
       IdentitySource::kServer,
       u"alice"},
      {"address: the wire user picks among the address's sessions",
       {Session(ip, u"alice"), Session(ip, u"bob")},
       kFrame + 100,
       0,
       9,
       &bob,
       0,
       false,
       false,
       IdentitySource::kServer,
       u"bob"},
      {"address: without a wire user the first listed",
       {Session(ip, u"alice"), Session(ip, u"bob")},
       kFrame + 100,
       0,
       9,
       nullptr,
       0,
       false,
       false,
       IdentitySource::kServer,
       u"alice"},
      {"address: DOMAIN\\user matches the wire user whatever its case",
       {Session(ip, u"alice"), Session(ip, u"LAB\\Bob")},
       kFrame + 100,
       0,
       9,
       &bob,
       0,
       false,
       false,
       IdentitySource::kServer,
       u"LAB\\Bob"},
      {"address: a wire user the address's sessions lack is the wire's",
       {Session(ip, u"alice")},
       kFrame + 100,
       0,
       9,
       &carol,
       0,
       false,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"address: an empty user is no name",
       {Session(ip, u"")},
       kFrame + 100,
       0,
       9,
       nullptr,
       0,
       false,
       false,
       IdentitySource::kNone,
       u""},
      {"another address is somebody else",
       {Session(u"10.99.0.3", u"alice")},
       kFrame + 100,
       0,
       9,
       nullptr,
       0,
       false,
       false,
       IdentitySource::kNone,
       u""},
      {"a list asked for before the frame: the row waits",
       {},
       kFrame - 100,
       0,
       9,
       &carol,
       10,
       false,
       true,
       IdentitySource::kNone,
       u""},
      {"a list asked for before the frame, the wait over",
       {},
       kFrame - 100,
       0,
       9,
       &carol,
       3000,
       false,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"no list yet: the row waits",
       {},
       -1,
       0,
       9,
       nullptr,
       10,
       false,
       true,
       IdentitySource::kNone,
       u""},
      {"a failing server: no wait",
       {},
       kFrame - 100,
       1,
       9,
       &carol,
       10,
       false,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"a recorded list: no wait",
       {},
       INT64_MAX,
       0,
       9,
       &carol,
       10,
       false,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"forced: no wait",
       {},
       kFrame - 100,
       0,
       9,
       &carol,
       10,
       true,
       false,
       IdentitySource::kWire,
       u"carol"},
      {"an anonymous wire identity is no name",
       {},
       INT64_MAX,
       0,
       9,
       &anonymous,
       0,
       false,
       false,
       IdentitySource::kNone,
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryRig rig;
    rig.List(c.list, c.askedAtMs, c.status);
    std::optional<SessionIdentity> id =
        rig.dir.Resolve(ip, c.sessionId, c.wire, kFrame, kFrame + c.waitedMs, c.force);
    ASSERT_EQ(!id.has_value(), c.wantWait);
    if (!id) continue;
    EXPECT_EQ(id->source, c.wantSource);
    EXPECT_EQ(id->user, c.wantUser);
    if (c.wire != nullptr) {
      EXPECT_EQ(id->workstation, c.wire->workstation);
    }
  }
}

TEST(ClientDirectory, SessionsAreKeptForTheRetentionAfterTheyLeaveTheList) {
  DirectoryRig rig;
  rig.dir.Configure({10 * kMinute, 3000, 100});
  const std::u16string ip = u"10.99.0.2";
  rig.List({Session(ip, u"alice", 5)}, kFrame);
  rig.List({}, kFrame + 1000, 0, kFrame + 1000);  // it logged off
  struct Case {
    int64_t frameMs;
    IdentitySource want;
  } cases[] = {
      {kFrame + 500, IdentitySource::kServer},
      {kFrame + 10 * kMinute, IdentitySource::kServer},
      {kFrame + 10 * kMinute + 1, IdentitySource::kNone},
  };
  for (const Case& c : cases) {
    auto id = rig.dir.Resolve(ip, 5, nullptr, c.frameMs, c.frameMs, true);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->source, c.want) << c.frameMs - kFrame;
  }
  // A later list, past the retention, forgets it.
  EXPECT_EQ(rig.dir.entries().size(), 1u);
  rig.List({}, kFrame + 11 * kMinute, 0, kFrame + 11 * kMinute);
  EXPECT_EQ(rig.dir.entries().size(), 0u);
  EXPECT_FALSE(rig.dir.Knows(ip, 5));
}

TEST(ClientDirectory, ANameOnceListedStaysThroughAReauthentication) {
  DirectoryRig rig;
  rig.List({Session(u"10.99.0.2", u"alice", 5)}, kFrame);
  rig.List({Session(u"10.99.0.2", u"(auth in progress)", 5)}, kFrame + 500);
  auto id = rig.dir.Resolve(u"10.99.0.2", 5, nullptr, kFrame + 600, kFrame + 600, false);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->user, u"alice");
}

TEST(ClientDirectory, BoundedInCount) {
  DirectoryRig rig;
  rig.dir.Configure({10 * kMinute, 3000, 2});
  rig.List({Session(u"10.0.0.1", u"a", 1), Session(u"10.0.0.2", u"b", 2)}, kFrame);
  // A third session makes room by forgetting the one gone longest.
  rig.List({Session(u"10.0.0.2", u"b", 2), Session(u"10.0.0.3", u"c", 3)}, kFrame + 10);
  EXPECT_EQ(rig.dir.entries().size(), 2u);
  EXPECT_EQ(rig.dir.evicted(), 1u);
  EXPECT_FALSE(rig.dir.Knows(u"10.0.0.1", 1));
  EXPECT_TRUE(rig.dir.Knows(u"10.0.0.3", 3));
  // More sessions listed at once than the bound: the rest are not kept, and
  // nothing listed now is forgotten for them.
  rig.List(
      {Session(u"10.0.0.2", u"b", 2), Session(u"10.0.0.3", u"c", 3), Session(u"10.0.0.4", u"d", 4)},
      kFrame + 20);
  EXPECT_EQ(rig.dir.entries().size(), 2u);
  EXPECT_EQ(rig.dir.evicted(), 1u);
  EXPECT_FALSE(rig.dir.Knows(u"10.0.0.4", 4));
}

TEST(ClientDirectory, UserNames) {
  EXPECT_TRUE(IsUserName(u"labuser"));
  EXPECT_FALSE(IsUserName(u""));
  EXPECT_FALSE(IsUserName(u"(auth in progress)"));
}

}  // namespace
}  // namespace nbl
