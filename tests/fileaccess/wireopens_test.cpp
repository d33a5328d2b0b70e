// The access kind the wire gives an open, rule by rule, and how requests find
// their open.
#include "capture/fileaccess/wireopens.h"

#include <gtest/gtest.h>

#include "capture/output/accessrow.h"
#include "tests/support/addresses.h"

namespace nbl {
namespace {

using test::V4;

TEST(WireKind, EachRuleInItsOrder) {
  struct Case {
    const char* what;
    WireOpen open;
    std::optional<int32_t> want;
  };
  auto answered = [](uint32_t action) {
    WireOpen o;
    o.answered = true;
    o.createAction = action;
    return o;
  };
  WireOpen unanswered;
  WireOpen failed = answered(1);
  failed.status = 0xC0000034;  // object name not found
  WireOpen written = answered(1);
  written.wrote = true;
  WireOpen deleted = answered(1);
  deleted.deleted = true;
  WireOpen onClose = answered(2);
  onClose.deleteOnClose = true;
  WireOpen renamed = answered(1);
  renamed.renamed = true;
  const Case cases[] = {
      {"no answer seen: the wire tells nothing", unanswered, std::nullopt},
      {"failed CREATE", failed, kStatusNotFind},
      {"created", answered(kFileCreated), kStatusNew},
      {"overwritten", answered(kFileOverwritten), kStatusWrite},
      {"superseded", answered(kFileSuperseded), kStatusWrite},
      {"opened", answered(1), kStatusView},
      {"opened and written", written, kStatusWrite},
      {"disposition: delete", deleted, kStatusDelete},
      {"created with delete on close", onClose, kStatusDelete},
      {"renamed away", renamed, kStatusDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WireKind(c.open), c.want);
  }
}

TEST(WireOpens, RequestsFindTheirOpenByFileIdOrAsRelated) {
  WireOpens opens(2);
  const IpAddress client = V4(10, 99, 0, 2);
  const uint64_t a = opens.Create(client, 7, 100, u"a.txt", 0);
  opens.Response(client, 7, 100, 0, 1, {11, 12});
  EXPECT_EQ(opens.ByFileId(client, 7, {11, 12}), opens.ByNumber(a));
  EXPECT_EQ(opens.ByFileId(client, 8, {11, 12}), nullptr);  // another session
  // A related request of a compound names all ones: the session's last CREATE.
  const uint64_t b = opens.Create(client, 7, 101, u"b.txt", kFileDeleteOnClose);
  EXPECT_EQ(opens.ByFileId(client, 7, {UINT64_MAX, UINT64_MAX}), opens.ByNumber(b));
  EXPECT_TRUE(opens.ByNumber(b)->deleteOnClose);
  // A failed CREATE has no FileId.
  opens.Response(client, 7, 101, 0xC0000022, 0, {0, 0});
  EXPECT_EQ(opens.ByNumber(b)->status, 0xC0000022u);
  // The table is bounded: the oldest open goes, and is counted.
  opens.Create(client, 7, 102, u"c.txt", 0);
  EXPECT_EQ(opens.ByNumber(a), nullptr);
  EXPECT_EQ(opens.ByFileId(client, 7, {11, 12}), nullptr);
  EXPECT_EQ(opens.evicted(), 1u);
}

TEST(WireOpens, AnEvictedOpenTakesOnlyItsOwnIndexEntriesAlong) {
  WireOpens opens(2);
  const IpAddress client = V4(10, 0, 0, 2);
  // A client that uses MessageId 100 twice: the index names the newer open.
  opens.Create(client, 7, 100, u"old.txt", 0);
  const uint64_t newer = opens.Create(client, 7, 100, u"new.txt", 0);
  opens.Create(client, 7, 101, u"third.txt", 0);  // the oldest goes
  EXPECT_EQ(opens.evicted(), 1u);
  opens.Response(client, 7, 100, 0, kFileCreated, {5, 6});
  ASSERT_NE(opens.ByNumber(newer), nullptr);
  EXPECT_TRUE(opens.ByNumber(newer)->answered);
  EXPECT_EQ(opens.ByFileId(client, 7, {5, 6}), opens.ByNumber(newer));
  // The sessions' records go with their last open.
  WireOpens one(1);
  one.Create(V4(10, 0, 0, 3), 1, 1, u"a", 0);
  one.Create(V4(10, 0, 0, 4), 2, 1, u"b", 0);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one.ByFileId(V4(10, 0, 0, 3), 1, {UINT64_MAX, UINT64_MAX}), nullptr);
}

// A CLOSE the server answers ends the handle: its FileId names nothing more,
// a row still waiting keeps what the wire said of the open, and closed opens
// leave the table without counting as forgotten.
TEST(WireOpens, AnsweredClosesEndTheirHandles) {
  WireOpens opens(4);
  const IpAddress client = V4(10, 0, 0, 2);
  const uint64_t a = opens.Create(client, 7, 1, u"a.txt", 0);
  opens.Response(client, 7, 1, 0, 1, {11, 11});
  opens.RowWaits(a);
  opens.Change(client, 7, 2, a, WireChange::kWrote);
  opens.ChangeAnswered(client, 7, 2, 0);
  opens.Change(client, 7, 3, a, WireChange::kClosed);
  opens.ChangeAnswered(client, 7, 3, 0xC0000008);  // refused: still open
  EXPECT_EQ(opens.ByFileId(client, 7, {11, 11}), opens.ByNumber(a));
  opens.Change(client, 7, 4, a, WireChange::kClosed);
  opens.ChangeAnswered(client, 7, 4, 0);
  EXPECT_EQ(opens.ByFileId(client, 7, {11, 11}), nullptr);
  ASSERT_NE(opens.ByNumber(a), nullptr);  // its row still waits
  EXPECT_TRUE(opens.ByNumber(a)->wrote);
  EXPECT_EQ(opens.ByNumber(a)->name, u"a.txt");
  opens.RowWritten(a);
  EXPECT_EQ(opens.ByNumber(a), nullptr);
  EXPECT_EQ(opens.size(), 0u);
  // Closed opens behind one still open wait for the bound, and go uncounted.
  const uint64_t held = opens.Create(client, 7, 5, u"held.txt", 0);
  opens.Response(client, 7, 5, 0, 1, {12, 12});
  for (uint64_t m = 6; m < 9; ++m) {
    const uint64_t n = opens.Create(client, 7, m, u"x.txt", 0);
    opens.Response(client, 7, m, 0, 1, {m, m});
    opens.Change(client, 7, 100 + m, n, WireChange::kClosed);
    opens.ChangeAnswered(client, 7, 100 + m, 0);
  }
  opens.Create(client, 7, 9, u"next.txt", 0);  // the bound: the held open goes, counted
  EXPECT_EQ(opens.ByNumber(held), nullptr);
  EXPECT_EQ(opens.evicted(), 1u);
  EXPECT_EQ(opens.size(), 1u);  // the closed ones behind it left with it
}

// Two clients may use the same session id and MessageIds: an answer to one
// is never taken for the other's.
TEST(WireOpens, ClientsAreKeptApartByTheirAddresses) {
  WireOpens opens(8);
  const IpAddress a = V4(10, 0, 0, 2), b = V4(10, 0, 0, 3);
  const uint64_t fromA = opens.Create(a, 7, 1, u"a.txt", 0);
  const uint64_t fromB = opens.Create(b, 7, 1, u"b.txt", 0);
  opens.Response(a, 7, 1, 0, 1, {5, 5});
  EXPECT_TRUE(opens.ByNumber(fromA)->answered);
  EXPECT_FALSE(opens.ByNumber(fromB)->answered);
  opens.Response(b, 7, 1, 0, 1, {5, 5});
  EXPECT_EQ(opens.ByFileId(a, 7, {5, 5}), opens.ByNumber(fromA));
  EXPECT_EQ(opens.ByFileId(b, 7, {5, 5}), opens.ByNumber(fromB));
  opens.Change(a, 7, 2, fromA, WireChange::kDeleted);
  opens.Change(b, 7, 2, fromB, WireChange::kWrote);
  opens.ChangeAnswered(b, 7, 2, 0);
  EXPECT_FALSE(opens.ByNumber(fromA)->deleted);
  EXPECT_TRUE(opens.ByNumber(fromB)->wrote);
  opens.ChangeAnswered(a, 7, 2, 0);
  EXPECT_TRUE(opens.ByNumber(fromA)->deleted);
  EXPECT_FALSE(opens.ByNumber(fromA)->wrote);
}

}  // namespace
}  // namespace nbl
