/*
 * Checks ClientDirectory, which is fed each server session list through Update and answers Resolve
 * with the user behind a captured row. Resolve joins by session id when the listed entry has one,
 * else by client address, using the wire user to choose among that address's sessions. Without a
 * match it falls back to the wire identity or to none, and it gives no value, so the row waits,
 * while a list covering the frame may still come. Retention, the count bound and a randomized
 * comparison with a plain scan follow.
 */
#include "capture/smb2/directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace nbl {
namespace {

constexpr int64_t kFrame = 1796981405000;  // the row's capture time
constexpr int64_t kMinute = 60000;

// A list entry for the given address and user; session id 0 marks one the list gave no id for,
// which is joined by address alone.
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
  // Logs go to a temporary file that is closed with the rig, keeping output quiet.
  DirectoryRig() : diag(DiagSettingsOf(), console) { console.out = std::tmpfile(); }
  ~DirectoryRig() { std::fclose(console.out); }
  // zero is declared before diag, so it already holds 0 when diag's settings are built from it.
  DiagSettings DiagSettingsOf() { return {zero, zero, zero, zero}; }
  // Replaces the list's items, advances its generation on every call and hands it to Update;
  // askedAtMs is when the list was asked for, nowMs the capture time at which it arrives.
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
    // -1 stands for no list yet and INT64_MAX for a recorded list, as the case names say.
    int64_t askedAtMs;
    int status;
    uint64_t sessionId;
    const WireIdentity* wire;
    int64_t waitedMs;  // capture time since the row's frame
    // force asks for an answer even where the row would otherwise wait.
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
  // A fresh rig per case, so no list carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryRig rig;
    rig.List(c.list, c.askedAtMs, c.status);
    // The row's frame is kFrame and the current capture time is waitedMs later; the cases show a
    // row still waiting after 100 ms and answered after 3000.
    std::optional<SessionIdentity> id =
        rig.dir.Resolve(ip, c.sessionId, c.wire, kFrame, kFrame + c.waitedMs, c.force);
    ASSERT_EQ(!id.has_value(), c.wantWait);
    if (!id) continue;
    EXPECT_EQ(id->source, c.wantSource);
    EXPECT_EQ(id->user, c.wantUser);
    // In every case with a wire identity, the workstation comes from the wire, even when the list
    // names the user.
    if (c.wire != nullptr) {
      EXPECT_EQ(id->workstation, c.wire->workstation);
    }
  }
}

TEST(ClientDirectory, SessionsAreKeptForTheRetentionAfterTheyLeaveTheList) {
  DirectoryRig rig;
  // Ten minutes' retention and a bound of 100 entries.
  rig.dir.Configure({10 * kMinute, 3000, 100});
  const std::u16string ip = u"10.99.0.2";
  rig.List({Session(ip, u"alice", 5)}, kFrame);
  // The session was last listed at kFrame and retention counts from there: a frame 10 minutes
  // later still finds it, one millisecond more does not.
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
  // Eleven minutes since it was last listed exceeds the ten of retention, so this update drops the
  // entry.
  rig.List({}, kFrame + 11 * kMinute, 0, kFrame + 11 * kMinute);
  EXPECT_EQ(rig.dir.entries().size(), 0u);
  EXPECT_FALSE(rig.dir.Knows(ip, 5));
}

TEST(ClientDirectory, ANameOnceListedStaysThroughAReauthentication) {
  DirectoryRig rig;
  rig.List({Session(u"10.99.0.2", u"alice", 5)}, kFrame);
  // The same session id relisted without a user name keeps the earlier name; the list was asked
  // for after the frame, so the unforced resolve answers.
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
  // The eviction count stays at 1 although d is not kept.
  EXPECT_EQ(rig.dir.entries().size(), 2u);
  EXPECT_EQ(rig.dir.evicted(), 1u);
  EXPECT_FALSE(rig.dir.Knows(u"10.0.0.4", 4));
}

// The session a row is named by, as a scan of every entry in the list's
// order finds it: what the directory's indexes must give on any list.
const ClientDirectory::Entry* ScanFor(const ClientDirectory& d, std::u16string_view ip,
                                      uint64_t sessionId, const WireIdentity* wire,
                                      int64_t frameMs) {
  // An absent or anonymous wire identity counts as no wire user, which sends address joins to the
  // most recently listed session.
  const std::u16string_view wireUser =
      wire != nullptr && !wire->anonymous ? std::u16string_view(wire->user) : u"";
  auto userPart = [](std::u16string_view n) {
    const size_t at = n.rfind(u'\\');
    return at == std::u16string_view::npos ? n : n.substr(at + 1);
  };
  const ClientDirectory::Entry* best = nullptr;
  for (const ClientDirectory::Entry& e : d.entries()) {
    const int64_t retention = d.settings().retentionMs;
    // Unnamed entries never answer; a named one listed at or after the frame always qualifies,
    // otherwise only within retention: with two minutes' retention, listed at t, a frame at t + 2
    // minutes qualifies and one at t + 2 minutes + 1 ms does not.
    if (!e.named || !(e.lastListedMs >= frameMs || frameMs - e.lastListedMs <= retention)) continue;
    // An entry with a session id answers only its own id, never an address join, and the first
    // such entry in list order wins.
    if (e.session.sessionId != 0) {
      if (e.session.sessionId == sessionId) return &e;
      continue;
    }
    if (e.session.cname != ip) continue;
    // With a wire user, only a session of that user answers, the first in list order; others at
    // the address are passed over, not kept as best.
    if (!wireUser.empty()) {
      if (AsciiEqualNoCase(userPart(e.session.username), wireUser)) return &e;
      continue;
    }
    // Without a wire user the latest listed wins; the strict comparison keeps the earlier of equal
    // times, as in JoinRules' first listed case.
    if (best == nullptr || e.lastListedMs > best->lastListedMs) best = &e;
  }
  return best;
}

// Random lists over 4 addresses, six user forms and ids that are 0 a third of the time, under 2
// minutes' retention and a bound of 12; each Update is checked for contents, then Resolve and
// Knows against ScanFor.
TEST(ClientDirectory, TheIndexesFindWhatAScanFinds) {
  std::mt19937 random(20261214);  // fixed: the same lists every run
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const std::u16string ips[] = {u"10.0.0.1", u"10.0.0.2", u"10.0.0.3", u"fd00::1"};
  const std::u16string users[] = {u"alice",    u"LAB\\alice",         u"bob",
                                  u"LAB\\Bob", u"(auth in progress)", u""};
  WireIdentity wires[] = {{u"alice", u"LAB", u"PC", 0, false},
                          {u"BOB", u"LAB", u"PC", 0, false},
                          {u"carol", u"LAB", u"PC", 0, false},
                          {u"", u"", u"", 0, true}};
  for (int round = 0; round < 200; ++round) {
    DirectoryRig rig;
    rig.dir.Configure({2 * kMinute, 3000, 12});
    int64_t at = kFrame;
    for (int list = 0; list < 4; ++list) {
      std::vector<ServerSession> items;
      const int n = pick(10);
      for (int i = 0; i < n; ++i) {
        ServerSession s = Session(ips[pick(4)], users[pick(6)], pick(3) == 0 ? 0 : 1 + pick(6));
        s.time = static_cast<uint64_t>(pick(1000));
        s.transport = pick(2) == 0 ? u"tcp" : u"";
        items.push_back(s);
      }
      // Lists advance by 0 to 2 minutes, so earlier entries age to the edge of retention and past
      // it.
      at += pick(3) * kMinute;
      rig.List(items, at, 0, at);
      // Each session the list joins is held once, as listed now, unless the
      // directory was full (listed sessions are never evicted for others).
      const auto& entries = rig.dir.entries();
      ASSERT_LE(entries.size(), 12u);
      for (const ServerSession& item : items) {
        // An id-less session without a user name is not expected to be held; one with an id is,
        // named or not.
        if (item.sessionId == 0 && !IsUserName(item.username)) continue;
        int held = 0;
        for (const ClientDirectory::Entry& e : entries) {
          // Entries are the same session by id when either has one, else by address, user and
          // transport together.
          const bool same = item.sessionId != 0 || e.session.sessionId != 0
                                ? e.session.sessionId == item.sessionId
                                : e.session.cname == item.cname &&
                                      e.session.username == item.username &&
                                      e.session.transport == item.transport;
          if (!same) continue;
          ++held;
          EXPECT_EQ(e.lastListedMs, at);
        }
        EXPECT_LE(held, 1) << round;
        if (entries.size() < 12) {
          EXPECT_EQ(held, 1) << round;
        }
      }
    }
    for (int q = 0; q < 40; ++q) {
      const std::u16string& ip = ips[pick(4)];
      const uint64_t sessionId = static_cast<uint64_t>(pick(8));
      const WireIdentity* wire = pick(5) == 0 ? nullptr : &wires[pick(4)];
      // Frames reach up to five minutes before the last list, both inside and beyond retention.
      const int64_t frameMs = at - pick(6) * kMinute;
      const ClientDirectory::Entry* want = ScanFor(rig.dir, ip, sessionId, wire, frameMs);
      // Forced, so an answer always comes and only its source and user are compared.
      const std::optional<SessionIdentity> got =
          rig.dir.Resolve(ip, sessionId, wire, frameMs, frameMs, true);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->source == IdentitySource::kServer, want != nullptr) << round << " " << q;
      if (want != nullptr) {
        EXPECT_EQ(got->user, want->session.username);
        EXPECT_EQ(got->sessionTime, want->session.time);
      }
      bool known = false;
      for (const ClientDirectory::Entry& e : rig.dir.entries())
        known = known || (e.session.sessionId != 0 ? e.session.sessionId == sessionId
                                                   : e.session.cname == ip);
      // Knows looks at every held entry whatever its name or age: by id where the entry has one,
      // else by address.
      EXPECT_EQ(rig.dir.Knows(ip, sessionId), known);
    }
  }
}

// Empty and (auth in progress) are not user names, the two the join rules treat as no name.
TEST(ClientDirectory, UserNames) {
  EXPECT_TRUE(IsUserName(u"labuser"));
  EXPECT_FALSE(IsUserName(u""));
  EXPECT_FALSE(IsUserName(u"(auth in progress)"));
}

}  // namespace
}  // namespace nbl
