// IP fragments put back together: a real segment with a good checksum, cut
// into fragments and handed over in every order and mishap, must come out as
// the segment it was, or be dropped and counted as the host would drop it.
#include "capture/wire/reassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/wire/link.h"
#include "tests/support/frames.h"

namespace nbl {
namespace {

using test::Bytes;
using test::SegmentSpec;

// The three header layouts fragments are cut from: 20 bytes of IPv4, 40 of IPv6, or 40 plus an
// 8-byte hop-by-hop header.
enum class Ip { kV4, kV6, kV6HopByHop };

// A label for SCOPED_TRACE, so a failing case names its IP layout.
const char* Name(Ip ip) {
  return ip == Ip::kV4 ? "IPv4" : ip == Ip::kV6 ? "IPv6" : "IPv6 with hop-by-hop options";
}

// An Ethernet frame of one TCP segment (101 bytes of payload: 121 bytes of IP
// payload) with its checksum filled in.
Bytes Segment(Ip ip) {
  SegmentSpec s;
  s.ipv6 = ip != Ip::kV4;
  s.ipv6HopByHop = ip == Ip::kV6HopByHop;
  s.seq = 0x01020304;
  // Byte i of the payload is (i * 7 + 3) mod 256, so a fragment placed at the wrong offset changes
  // the bytes and the checksum; for example, byte 100 is 703 mod 256 = 191.
  for (int i = 0; i < 101; ++i) s.payload.push_back(static_cast<uint8_t>(i * 7 + 3));
  return test::BuildSegment(s);  // with its checksum
}

// Where a frame of Segment(ip) has its fragmentable part, and the byte that
// names the header there.
size_t FragmentableAt(Ip ip) {
  // That is 14 Ethernet bytes, plus 20 for IPv4, 40 for IPv6, or 40 + 8 when a hop-by-hop header
  // sits before the fragmentable part.
  return ip == Ip::kV4 ? 14 + 20 : ip == Ip::kV6 ? 14 + 40 : 14 + 48;
}

// One fragment of the segment: [offset, offset + length) of its fragmentable
// part (bytes past the segment's end are zeros), as its sender would send it.
Bytes Fragment(const Bytes& whole, Ip ip, uint32_t offset, uint32_t length, bool more,
               uint32_t id) {
  const size_t at = FragmentableAt(ip);
  // The data starts as zeros, and only bytes inside the segment are copied in, so a range past its
  // end, such as offset 65528, carries zeros.
  Bytes data(length, 0);
  for (size_t i = 0; i < length && at + offset + i < whole.size(); ++i)
    data[i] = whole[at + offset + i];
  // The frame keeps every byte before the fragmentable part; the v4 branch then rewrites the
  // length, ID and fragment fields in place.
  Bytes f(whole.begin(), whole.begin() + static_cast<long>(at));
  if (ip == Ip::kV4) {
    // The IPv4 total length counts the 20-byte header plus this fragment's data; a 40-byte piece
    // gives 60.
    const size_t total = 20 + length;
    f[14 + 2] = static_cast<uint8_t>(total >> 8);
    f[14 + 3] = static_cast<uint8_t>(total);
    f[14 + 4] = static_cast<uint8_t>(id >> 8);
    f[14 + 5] = static_cast<uint8_t>(id);
    // 0x2000 is the More Fragments flag, and the offset is in 8-byte units: P(40, 40) gives 5, and
    // P(120, 1, false) gives 15 with no flag.
    const uint16_t frag = static_cast<uint16_t>((more ? 0x2000 : 0) | offset / 8);
    f[14 + 6] = static_cast<uint8_t>(frag >> 8);
    f[14 + 7] = static_cast<uint8_t>(frag);
  } else {
    // In plain IPv6 the Next Header byte sits at 14 + 6; with hop-by-hop, the first byte of that
    // header, at 14 + 40, names what follows.
    const size_t named = ip == Ip::kV6 ? 14 + 6 : 14 + 40;  // names the Fragment header
    // The protocol that was named there moves into the new Fragment header, so TCP is still named
    // after it.
    const uint8_t carried = f[named];
    f[named] = 44;
    // The IPv6 offset field holds the byte offset with its low three bits as flags, so a
    // multiple-of-8 byte offset goes in unshifted, with bit 0 for More.
    const uint16_t frag = static_cast<uint16_t>(offset | (more ? 1 : 0));
    // This is the 8-byte Fragment header: next header, a reserved byte, offset and flags, then the
    // 32-bit ID, high byte first.
    f.insert(f.end(), {carried, 0, static_cast<uint8_t>(frag >> 8), static_cast<uint8_t>(frag),
                       static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                       static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
    // The payload length counts everything after the fixed 40-byte header; plain IPv6 with 40
    // bytes of data gives 62 - 54 + 40 = 48.
    const size_t payload = f.size() - 14 - 40 + length;
    f[14 + 4] = static_cast<uint8_t>(payload >> 8);
    f[14 + 5] = static_cast<uint8_t>(payload);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Every decoded field and the raw TCP and payload bytes must match, and the checksum must verify,
// so a reassembled segment cannot be told from the unfragmented decode.
void ExpectSameSegment(const TcpSegment& got, const TcpSegment& want) {
  EXPECT_TRUE(got.src == want.src);
  EXPECT_TRUE(got.dst == want.dst);
  EXPECT_EQ(got.srcPort, want.srcPort);
  EXPECT_EQ(got.dstPort, want.dstPort);
  EXPECT_EQ(got.seq, want.seq);
  EXPECT_EQ(got.ack, want.ack);
  EXPECT_EQ(got.window, want.window);
  EXPECT_EQ(got.windowScale, want.windowScale);
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.payloadLength, want.payloadLength);
  EXPECT_EQ(got.pseudoSum, want.pseudoSum);
  ASSERT_EQ(got.payload.size(), want.payload.size());
  EXPECT_EQ(std::memcmp(got.payload.data(), want.payload.data(), want.payload.size()), 0);
  ASSERT_EQ(got.tcp.size(), want.tcp.size());
  EXPECT_EQ(std::memcmp(got.tcp.data(), want.tcp.data(), want.tcp.size()), 0);
  EXPECT_EQ(CheckTcpChecksum(got), TcpChecksum::kGood);
}

// One fragment of a case: which bytes, when, and what befalls it.
struct Piece {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool more = true;
  uint32_t id = 1;
  // The capture time in milliseconds passed to the decoder; time-outs are measured from these
  // values.
  int64_t ms = 0;
  size_t cut = 0;               // bytes the snapshot length cut off its end
  size_t pad = 0;               // bytes of Ethernet padding after it
  // From this index to the end of the fragment's data, each byte is XORed with 0x5A; SIZE_MAX
  // leaves the data as it is.
  size_t alterFrom = SIZE_MAX;  // its data differ from the segment's from here on
};
// Sets only offset, length and more; id stays 1 and all else stays 0, unless WithId or At changes
// it.
Piece P(uint32_t offset, uint32_t length, bool more = true) {
  return Piece{offset, length, more};
}
Piece WithId(Piece p, uint32_t id) {
  p.id = id;
  return p;
}
Piece At(Piece p, int64_t ms) {
  p.ms = ms;
  return p;
}

// The fragments of the segment's 121 bytes in order: three of 40, one of 1.
std::vector<Piece> InOrder() {
  // The 121 bytes are the 20-byte TCP header and the 101-byte payload, at offsets 0, 40, 80 and
  // 120.
  return {P(0, 40), P(40, 40), P(80, 40), P(120, 1, false)};
}

// The counters and pending count a case expects; all start at zero, so each case names only what
// it expects to be non-zero.
struct Want {
  uint64_t reassembled = 0, duplicates = 0, overlaps = 0, timedOut = 0, evicted = 0,
           tooManyFragments = 0, tooLarge = 0, malformed = 0, cut = 0;
  size_t pending = 0;
};

struct Case {
  const char* what;
  std::vector<Piece> pieces;
  // These are indices into pieces. Only these pieces must return kTcp, and every other piece must
  // return kFragment.
  std::vector<int> completes;  // the pieces that complete a datagram (the segment)
  Want want;
  ReassemblySettings settings = {};
  int64_t expireAtMs = -1;  // Expire is called then, after the pieces
  int only = 0;             // 4 or 6: the case holds for that IP version alone
};

std::vector<Case> Cases() {
  ReassemblySettings threeFragments;
  // Four fragments in InOrder exceed this limit, so the datagram is dropped and counted once, with
  // nothing left pending.
  threeFragments.maxFragments = 3;
  ReassemblySettings twoDatagrams;
  // With two datagrams held, ID 3 evicts ID 1, the oldest. ID 2 then completes and ID 3 stays
  // pending.
  twoDatagrams.maxDatagrams = 2;
  ReassemblySettings fewBytes;
  // Under this byte limit ID 1 is evicted and ID 2 still completes, leaving nothing pending.
  fewBytes.maxBytes = 200;
  Piece altered = P(0, 40);
  // Every byte of this second copy at offset 0 differs; the reassembled segment still matches, so
  // the first copy's bytes are the ones kept.
  altered.alterFrom = 0;
  Piece cut = P(40, 40);
  // Five bytes are missing from the frame's end, as a snapshot length would cut them; the datagram
  // is dropped as cut.
  cut.cut = 5;
  Piece padded = P(120, 1, false);
  // The 40 padding bytes follow the 1-byte last fragment and must not be taken as data.
  padded.pad = 40;
  Piece longer = P(0, 44);  // a non-last fragment not a multiple of 8 bytes
  longer.alterFrom = 40;    // the 4 bytes past 40 are not the segment's
  // After a drop, later fragments with the same ID begin a new datagram, which is why some cases
  // end with one pending. P(16, 48) is a duplicate when [0, 40) and [40, 80) arrived in order, but
  // an overlap when they arrived the other way round. A datagram begun at 0 ms is still pending at
  // 29999 ms and times out at 30000 ms.
  return {
      {"in order", InOrder(), {3}, {.reassembled = 1}},
      {"out of order", {P(80, 40), P(0, 40), P(120, 1, false), P(40, 40)}, {3}, {.reassembled = 1}},
      {"last fragment first",
       {P(120, 1, false), P(40, 40), P(80, 40), P(0, 40)},
       {3},
       {.reassembled = 1}},
      {"every fragment twice",
       {P(0, 40), P(0, 40), P(40, 40), P(40, 40), P(80, 40), P(120, 1, false)},
       {5},
       {.reassembled = 1, .duplicates = 2}},
      {"a copy with other bytes: the first copy is kept",
       {P(0, 40), altered, P(40, 40), P(80, 40), P(120, 1, false)},
       {4},
       {.reassembled = 1, .duplicates = 1}},
      {"a fragment within a run held is a duplicate",
       {P(0, 40), P(40, 40), P(16, 48), P(80, 40), P(120, 1, false)},
       {4},
       {.reassembled = 1, .duplicates = 1}},
      {"a fragment over two runs overlaps",
       {P(40, 40), P(0, 40), P(16, 48), P(80, 40), P(120, 1, false)},
       {},
       {.overlaps = 1, .pending = 1}},
      {"overlapping: the datagram is dropped",
       {P(0, 40), P(32, 48), P(80, 40), P(120, 1, false)},
       {},
       {.overlaps = 1, .pending = 1}},
      {"overlapping the front of a run",
       {P(80, 40), P(120, 1, false), P(72, 16)},
       {},
       {.overlaps = 1}},
      {"after an overlap, a new whole set is reassembled",
       {P(0, 40), P(32, 48), P(0, 40), P(40, 40), P(80, 40), P(120, 1, false)},
       {5},
       {.reassembled = 1, .overlaps = 1}},
      {"a missing fragment, then the time-out",
       {P(0, 40), P(40, 40), At(P(120, 1, false), 29999)},
       {},
       {.timedOut = 1},
       {},
       30000},
      {"not yet timed out",
       {P(0, 40), P(40, 40), At(P(120, 1, false), 29999)},
       {},
       {.pending = 1},
       {},
       29999},
      {"timed out when its last fragment comes",
       {P(0, 40), P(40, 40), P(80, 40), At(P(120, 1, false), 30000)},
       {},
       {.timedOut = 1, .pending = 1}},
      {"the table full: the oldest goes",
       {WithId(P(0, 40), 1), WithId(P(0, 40), 2), WithId(P(0, 40), 3), WithId(P(40, 40), 2),
        WithId(P(80, 40), 2), WithId(P(120, 1, false), 2)},
       {5},
       {.reassembled = 1, .evicted = 1, .pending = 1},
       twoDatagrams},
      {"the bytes full: the oldest goes",
       {WithId(P(0, 40), 1), WithId(P(0, 40), 2), WithId(P(40, 40), 2), WithId(P(80, 40), 2),
        WithId(P(120, 1, false), 2)},
       {4},
       {.reassembled = 1, .evicted = 1},
       fewBytes},
      {"too many fragments", InOrder(), {}, {.tooManyFragments = 1}, threeFragments},
      {"a fragment cut by the snapshot length",
       {P(0, 40), cut, P(80, 40), P(120, 1, false)},
       {},
       {.cut = 1}},
      {"the cut fragment first", {cut, P(0, 40), P(80, 40), P(120, 1, false)}, {}, {.cut = 1}},
      {"a fragment claiming beyond 65535", {P(0, 40), P(65528, 40, false)}, {}, {.tooLarge = 1}},
      {"Ethernet padding after the last fragment",
       {P(0, 40), P(40, 40), P(80, 40), padded},
       {3},
       {.reassembled = 1}},
      {"two last fragments that disagree",
       {P(0, 40), P(120, 1, false), P(80, 48, false)},
       {},
       {.malformed = 1}},
      {"a fragment past the last one", {P(120, 1, false), P(120, 8)}, {}, {.malformed = 1}},
      {"an empty fragment", {P(0, 40), P(40, 0)}, {}, {.malformed = 1}},
      {"a fragment not a multiple of 8 is cut down to one (as Linux)",
       {longer, P(40, 40), P(80, 40), P(120, 1, false)},
       {3},
       {.reassembled = 1},
       {},
       -1,
       4},
      {"a fragment not a multiple of 8 drops the datagram",
       {longer, P(40, 40), P(80, 40), P(120, 1, false)},
       {},
       {.malformed = 1, .pending = 1},
       {},
       -1,
       6},
  };
}

// The case's fragments of the segment `whole`, whose decode is `want`.
void RunCase(Ip ip, const Bytes& whole, const TcpSegment& want, const Case& c) {
  IpReassembler frags(c.settings);
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    const Piece& p = c.pieces[i];
    Bytes f = Fragment(whole, ip, p.offset, p.length, p.more, p.id);
    // A fragment's data are its last length bytes at this point, since padding and cuts are
    // applied after; the default SIZE_MAX runs no iterations.
    for (size_t k = p.alterFrom; k < p.length; ++k) f[f.size() - p.length + k] ^= 0x5A;
    f.insert(f.end(), p.pad, 0xEE);
    // The cut comes after the padding, so a cut of 5 with no padding removes five data bytes.
    f.resize(f.size() - p.cut);
    const Bytes exact(f.begin(), f.end());  // no spare capacity to read into unseen
    TcpSegment seg;
    // The reassembler and the piece's time are passed, so this frame may be held, dropped or
    // completed instead of decoded on its own.
    const LinkResult r =
        DecodeTcpSegment(ByteView(exact.data(), exact.size()), kLinkEn10Mb, &seg, &frags, p.ms);
    const bool completes =
        std::find(c.completes.begin(), c.completes.end(), static_cast<int>(i)) != c.completes.end();
    // Held, duplicate and dropped pieces all return kFragment; only a completing piece returns
    // kTcp.
    ASSERT_EQ(r, completes ? LinkResult::kTcp : LinkResult::kFragment);
    if (completes) ExpectSameSegment(seg, want);
  }
  if (c.expireAtMs >= 0) frags.Expire(c.expireAtMs);
  const ReassemblyCounters& got = frags.counters();
  // Every piece counts as a fragment, whatever befell it.
  EXPECT_EQ(got.fragments, c.pieces.size());
  EXPECT_EQ(got.reassembled, c.want.reassembled);
  EXPECT_EQ(got.duplicates, c.want.duplicates);
  EXPECT_EQ(got.overlaps, c.want.overlaps);
  EXPECT_EQ(got.timedOut, c.want.timedOut);
  EXPECT_EQ(got.evicted, c.want.evicted);
  EXPECT_EQ(got.tooManyFragments, c.want.tooManyFragments);
  EXPECT_EQ(got.tooLarge, c.want.tooLarge);
  EXPECT_EQ(got.malformed, c.want.malformed);
  EXPECT_EQ(got.cut, c.want.cut);
  EXPECT_EQ(frags.pending(), c.want.pending);
  // Every datagram begun is made whole, dropped once, or still pending.
  EXPECT_EQ(got.datagrams, got.reassembled + got.Dropped() + frags.pending());
  // Once nothing is pending, every held byte must have been released, whether datagrams completed,
  // timed out, were evicted or were dropped.
  if (frags.pending() == 0) {
    EXPECT_EQ(got.bytesHeld, 0u);
  }
}

// The unfragmented frame is decoded once per IP layout and is the reference each reassembled
// result must equal.
TEST(Reassembly, FragmentsGiveTheSegmentOrAreCountedAsDropped) {
  for (Ip ip : {Ip::kV4, Ip::kV6, Ip::kV6HopByHop}) {
    const Bytes whole = Segment(ip);
    TcpSegment want;
    ASSERT_EQ(DecodeTcpSegment(ByteView(whole.data(), whole.size()), kLinkEn10Mb, &want),
              LinkResult::kTcp);
    ASSERT_EQ(CheckTcpChecksum(want), TcpChecksum::kGood);
    ASSERT_EQ(want.payloadLength, 101u);
    for (const Case& c : Cases()) {
      // A case with only set to 4 or 6 is skipped for the other IP version.
      if (c.only != 0 && c.only != (ip == Ip::kV4 ? 4 : 6)) continue;
      SCOPED_TRACE(std::string(Name(ip)) + ": " + c.what);
      RunCase(ip, whole, want, c);
    }
  }
}

// The first fragment of ID 7 is one byte short, so the datagram is dropped as cut. Its two later
// fragments at 10 ms must be absorbed without starting a second datagram or holding bytes.
TEST(Reassembly, TheCutDatagramsOtherFragmentsDoNotBeginItAnew) {
  const Bytes whole = Segment(Ip::kV4);
  IpReassembler frags;
  TcpSegment seg;
  Bytes cut = Fragment(whole, Ip::kV4, 0, 40, true, 7);
  cut.resize(cut.size() - 1);
  EXPECT_EQ(DecodeTcpSegment(ByteView(cut.data(), cut.size()), kLinkEn10Mb, &seg, &frags, 0),
            LinkResult::kFragment);
  for (uint32_t offset : {40u, 80u}) {
    Bytes f = Fragment(whole, Ip::kV4, offset, 40, true, 7);
    EXPECT_EQ(DecodeTcpSegment(ByteView(f.data(), f.size()), kLinkEn10Mb, &seg, &frags, 10),
              LinkResult::kFragment);
  }
  EXPECT_EQ(frags.counters().datagrams, 1u);
  EXPECT_EQ(frags.counters().cut, 1u);
  EXPECT_EQ(frags.counters().bytesHeld, 0u);
  EXPECT_EQ(frags.pending(), 0u);
  // Its time up, it goes without being counted again.
  frags.Expire(30000);
  EXPECT_EQ(frags.counters().timedOut, 0u);
  // Due is false even near the end of time, so nothing of the cut datagram is left to expire.
  EXPECT_FALSE(frags.Due(INT64_MAX - 1));
}

// A non-fragment goes past the reassembler: it is not counted, and its payload points into the
// frame itself.
TEST(Reassembly, AFrameThatIsNoFragmentIsDecodedAsWithout) {
  for (Ip ip : {Ip::kV4, Ip::kV6, Ip::kV6HopByHop}) {
    SCOPED_TRACE(Name(ip));
    const Bytes whole = Segment(ip);
    IpReassembler frags;
    TcpSegment with, without;
    ASSERT_EQ(DecodeTcpSegment(ByteView(whole.data(), whole.size()), kLinkEn10Mb, &with, &frags, 5),
              LinkResult::kTcp);
    ASSERT_EQ(DecodeTcpSegment(ByteView(whole.data(), whole.size()), kLinkEn10Mb, &without),
              LinkResult::kTcp);
    ExpectSameSegment(with, without);
    EXPECT_EQ(with.payload.data(), without.payload.data());  // no copy
    EXPECT_EQ(frags.counters().fragments, 0u);
  }
}

// Without a reassembler, the first fragment decodes as a TCP segment holding its 40 - 20 = 20
// payload bytes, and a later fragment gives kFragment.
TEST(Reassembly, WithoutAReassemblerFragmentsAreLeftAsBefore) {
  for (Ip ip : {Ip::kV4, Ip::kV6}) {
    SCOPED_TRACE(Name(ip));
    const Bytes whole = Segment(ip);
    const Bytes first = Fragment(whole, ip, 0, 40, true, 1);
    const Bytes later = Fragment(whole, ip, 40, 40, true, 1);
    TcpSegment seg;
    // The first fragment gives its TCP header and the payload it holds.
    ASSERT_EQ(DecodeTcpSegment(ByteView(first.data(), first.size()), kLinkEn10Mb, &seg),
              LinkResult::kTcp);
    EXPECT_EQ(seg.seq, 0x01020304u);
    EXPECT_EQ(seg.payloadLength, 20u);
    EXPECT_EQ(DecodeTcpSegment(ByteView(later.data(), later.size()), kLinkEn10Mb, &seg),
              LinkResult::kFragment);
  }
}

// A fragment of another protocol is refused before it is held, so it is not counted and nothing
// becomes pending.
TEST(Reassembly, FragmentsOfOtherProtocolsAreNotHeld) {
  for (Ip ip : {Ip::kV4, Ip::kV6}) {
    SCOPED_TRACE(Name(ip));
    Bytes f = Fragment(Segment(ip), ip, 0, 40, true, 1);
    if (ip == Ip::kV4)
      f[14 + 9] = 17;  // UDP
    else
      f[14 + 40] = 17;  // the Fragment header's Next Header
    IpReassembler frags;
    TcpSegment seg;
    EXPECT_EQ(DecodeTcpSegment(ByteView(f.data(), f.size()), kLinkEn10Mb, &seg, &frags, 0),
              LinkResult::kNotTcp);
    EXPECT_EQ(frags.counters().fragments, 0u);
    EXPECT_EQ(frags.pending(), 0u);
  }
}

// Offset 0 with no More flag and all 121 bytes is a whole datagram, decoded at once and not
// counted as a fragment.
TEST(Reassembly, AnAtomicIpv6FragmentIsTheWholeDatagram) {
  const Bytes whole = Segment(Ip::kV6);
  const Bytes atomic = Fragment(whole, Ip::kV6, 0, 121, false, 1);
  IpReassembler frags;
  TcpSegment seg, want;
  ASSERT_EQ(DecodeTcpSegment(ByteView(whole.data(), whole.size()), kLinkEn10Mb, &want),
            LinkResult::kTcp);
  ASSERT_EQ(DecodeTcpSegment(ByteView(atomic.data(), atomic.size()), kLinkEn10Mb, &seg, &frags, 0),
            LinkResult::kTcp);
  ExpectSameSegment(seg, want);
  EXPECT_EQ(frags.counters().fragments, 0u);
}

// Each fragment's vector is destroyed at the end of its iteration, so the completed payload must
// live in storage held by the reassembler, not in any frame. It stays readable until the next
// call; byte 100 is 191.
TEST(Reassembly, TheSegmentStaysValidUntilTheNextCall) {
  const Bytes whole = Segment(Ip::kV4);
  IpReassembler frags;
  TcpSegment seg;
  for (const Piece& p : InOrder()) {
    std::vector<uint8_t> f = Fragment(whole, Ip::kV4, p.offset, p.length, p.more, 1);
    DecodeTcpSegment(ByteView(f.data(), f.size()), kLinkEn10Mb, &seg, &frags, 0);
  }  // every fragment's frame is gone
  ASSERT_EQ(seg.payload.size(), 101u);
  EXPECT_EQ(*seg.payload.U8(100), static_cast<uint8_t>(100 * 7 + 3));
  EXPECT_EQ(CheckTcpChecksum(seg), TcpChecksum::kGood);
}

}  // namespace
}  // namespace nbl
