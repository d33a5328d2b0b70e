/*
 * Checks AccessInfoTable, whose searches for a free entry, a waiting session, an in-use tree and
 * an awaited message id must each give the lowest matching index. Entries are written through the
 * subscript and then Commit is called on that index before any search. A randomized run holds
 * every search against a plain scan from index 0, and further cases cover session and connection
 * clearing, per-state counts, refused sizes and the least recently used entry.
 */
#include "capture/smb2/accessinfo.h"

#include <gtest/gtest.h>

#include <random>

namespace nbl {
namespace {

// Builds a family 4 address with first byte 10 and last byte `last`; the other bytes keep
// IpAddress's default, so these addresses differ only in `last`.
IpAddress V4(uint8_t last) {
  IpAddress a;
  a.family = 4;
  a.bytes[0] = 10;
  a.bytes[3] = last;
  return a;
}

// The searches as a plain scan from index 0 would make them.
enum Search { kFree, kWaiting, kInUse, kWaitingFor };
int32_t ReferenceFind(const AccessInfoTable& t, Search search, const IpAddress& ip, uint64_t sid,
                      uint32_t tree, uint64_t messageId) {
  for (int32_t i = 0; i < t.count(); ++i) {
    const NBL_AccessInfo_ST& e = t[i];
    // A session is the pair of session id and client address: the same id from another address is
    // another session.
    const bool session = e.SessionId == sid && e.CL_IP == ip;
    bool hit = false;
    switch (search) {
      case kFree:
        hit = e.State == 0;
        break;
      case kWaiting:
        hit = e.State == NBL_WAIT && session;
        break;
      case kInUse:
        hit = e.State == NBL_USE && e.TreeId == tree && session;
        break;
      case kWaitingFor:
        hit = e.State == NBL_WAIT && session && e.MessageId == messageId;
        break;
    }
    if (hit) return i;
  }
  return -1;
}

int32_t Find(AccessInfoTable& t, Search search, const IpAddress& ip, uint64_t sid, uint32_t tree,
             uint64_t messageId) {
  switch (search) {
    case kFree:
      return t.FindFree();
    case kWaiting:
      return t.FindWaiting(ip, sid);
    case kInUse:
      return t.FindInUse(ip, sid, tree);
    case kWaitingFor:
      return t.FindWaitingFor(ip, sid, messageId);
  }
  return -1;
}

// Writes every field the searches read and commits only after the last write; in-use entries keep
// message id 0.
void Set(AccessInfoTable& t, int32_t i, int32_t state, uint32_t tree, uint32_t pid, uint64_t sid,
         const IpAddress& ip, uint64_t messageId = 0) {
  t[i].State = state;
  t[i].TreeId = tree;
  t[i].ProcessId = pid;
  t[i].SessionId = sid;
  t[i].MessageId = messageId;
  t[i].CL_IP = ip;
  t.Commit(i);
}

TEST(AccessInfoTable, SearchesReturnTheLowestMatchingIndex) {
  AccessInfoTable t;
  ASSERT_TRUE(t.Allocate(8));
  const IpAddress a = V4(1), b = V4(2);
  Set(t, 1, NBL_WAIT, 0, 7, 70, a, 11);
  Set(t, 3, NBL_WAIT, 5, 7, 70, a, 12);  // same session again: the lower index wins
  Set(t, 4, NBL_USE, 9, 7, 70, a);
  Set(t, 5, NBL_USE, 10, 7, 71, a);
  Set(t, 6, NBL_USE, 9, 7, 70, b);
  struct Case {
    Search search;
    IpAddress ip;
    uint64_t sid;
    uint32_t tree;
    uint64_t messageId;
    int32_t want;
  } cases[] = {
      {kFree, {}, 0, 0, 0, 0},        {kWaiting, a, 70, 123, 0, 1},  // whatever tree id
      {kWaitingFor, a, 70, 0, 12, 3}, {kWaitingFor, a, 70, 0, 13, -1},
      {kInUse, a, 70, 9, 0, 4},       {kInUse, a, 70, 10, 0, -1},  // needs the exact tree id
      {kInUse, a, 71, 10, 0, 5},      {kInUse, V4(10), 70, 9, 0, -1},
  };
  // Traced: index 0 is still free; (a, 70) waits at 1 and 3, so FindWaiting gives 1, message id 12
  // picks 3 and 13 matches neither; tree 10 is in use only for session 71.
  for (const Case& c : cases)
    EXPECT_EQ(Find(t, c.search, c.ip, c.sid, c.tree, c.messageId), c.want) << c.search;
  t.Clear(0);
  Set(t, 0, NBL_USE, 1, 1, 1, b);
  t.Clear(2);
  // Index 0 is now in use and 2 was never set, so 2 is the first free entry.
  EXPECT_EQ(t.FindFree(), 2);
  t.Clear(0);
  EXPECT_EQ(t.FindFree(), 0);  // the freed middle entry first
  // Waiting: 1 and 3. In use: 0 was cleared again, leaving 4, 5 and 6.
  EXPECT_EQ(t.CountState(NBL_WAIT), 2);
  EXPECT_EQ(t.CountState(NBL_USE), 3);
  // A LOGOFF clears the session's trees, waiting and in use, and no other.
  EXPECT_EQ(t.ClearSession(a, 70), 3);
  EXPECT_EQ(t[4].State, 0);
  // Entry 5 differs by session id and entry 6 by address, so both survive.
  EXPECT_EQ(t[5].State, NBL_USE);
  EXPECT_EQ(t[6].State, NBL_USE);
  EXPECT_EQ(t.CountState(NBL_USE), 2);
}

// Random sets, clears and session clears on 64 entries, with a search checked on two steps in
// five; the tiny value ranges make entries collide on every key.
TEST(AccessInfoTable, IndexAgreesWithAPlainScan) {
  std::mt19937 rng(20261211);
  AccessInfoTable t;
  const int32_t n = 64;
  ASSERT_TRUE(t.Allocate(n));
  const IpAddress ips[] = {V4(1), V4(2), V4(3)};
  auto pick = [&](int k) { return static_cast<uint32_t>(rng() % static_cast<uint32_t>(k)); };
  for (int step = 0; step < 20000; ++step) {
    uint32_t tree = pick(3), pid = pick(2);
    // Session ids that agree in their low 32 bits but differ above them, so a comparison of only
    // the low half would show.
    uint64_t sid = pick(3) + (pick(2) ? 0x100000000ull : 0);
    uint64_t messageId = pick(3);
    const IpAddress& ip = ips[pick(3)];
    switch (pick(5)) {
      case 0: {  // set up an entry, as the tree and request handling do
        int32_t i = static_cast<int32_t>(pick(n));
        Set(t, i, static_cast<int32_t>(pick(3)), tree, pid, sid, ip, messageId);
        break;
      }
      case 1:
        t.Clear(static_cast<int32_t>(pick(n)));
        break;
      case 2:
        t.ClearSession(ip, sid);
        break;
      default: {
        const auto search = static_cast<Search>(pick(4));
        ASSERT_EQ(Find(t, search, ip, sid, tree, messageId),
                  ReferenceFind(t, search, ip, sid, tree, messageId))
            << "step " << step << " search " << search;
      }
    }
  }
  // After the run, the per-state counts must equal a recount of the entries.
  for (int32_t state : {NBL_WAIT, NBL_USE}) {
    int32_t n2 = 0;
    for (int32_t i = 0; i < n; ++i) n2 += t[i].State == state ? 1 : 0;
    EXPECT_EQ(t.CountState(state), n2);
  }
}

TEST(AccessInfoTable, ZeroEntriesAreRefused) {
  AccessInfoTable t;
  EXPECT_FALSE(t.Allocate(0));
  EXPECT_FALSE(t.Allocate(-3));
}

// The idlest entry goes for room, and a connection's end takes the entries
// connected or last used over it, waiting or in use, and no other.
TEST(AccessInfoTable, LifetimesByUseAndByConnection) {
  AccessInfoTable t;
  ASSERT_TRUE(t.Allocate(4));
  struct Entry {
    int32_t state;
    uint16_t port;
    int64_t usedMs;
  } entries[] = {{NBL_USE, 40000, 5000},
                 {NBL_WAIT, 40001, 1000},
                 {NBL_USE, 40001, 9000},
                 {NBL_USE, 40002, 3000}};
  for (int32_t i = 0; i < 4; ++i) {
    t[i].State = entries[i].state;
    t[i].SessionId = 7;
    t[i].TreeId = static_cast<uint32_t>(i + 1);
    t[i].CL_IP = V4(2);
    t[i].CL_Port = entries[i].port;
    t.Commit(i);
    t.Touch(i, entries[i].usedMs);
  }
  // All four use times are within 10000 and entry 1's 1000 is the lowest, so entry 1 is chosen; at
  // 999 none qualifies.
  EXPECT_EQ(t.LeastRecentlyUsed(10000), 1);
  EXPECT_EQ(t.LeastRecentlyUsed(999), -1);  // every entry busier
  // Port 40001 holds entry 1 waiting and entry 2 in use, counted separately.
  const AccessInfoTable::Cleared cleared = t.ClearConnection(V4(2), 40001);
  EXPECT_EQ(cleared.waiting, 1);
  EXPECT_EQ(cleared.inUse, 1);
  EXPECT_EQ(t.CountState(NBL_USE), 2);
  // Entry 0 at 5000 and entry 3 at 3000 remain, so 3 is now the idlest.
  EXPECT_EQ(t.LeastRecentlyUsed(10000), 3);
  EXPECT_EQ(t.ClearConnection(V4(3), 40000).inUse, 0);  // another client's port
}

}  // namespace
}  // namespace nbl
