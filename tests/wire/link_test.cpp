// Link and network headers: what each link type and IP version gives, and
// the text of IPv6 addresses.
#include "capture/wire/link.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/frames.h"

namespace nbl {
namespace {

using test::Bytes;
using test::SegmentSpec;

// The u16string is built from the buffer up to its first zero unit, so the result relies on
// FormatIpAddress writing a terminator within the 64 units.
std::u16string Text(const IpAddress& a) {
  char16_t out[64];
  FormatIpAddress(a, out, 64);
  return out;
}

// Each 16-bit word is stored high byte first, so eight words fill the sixteen address bytes; for
// example, 0xfd00 gives bytes 0xfd then 0x00.
IpAddress V6(std::initializer_list<uint16_t> words) {
  IpAddress a;
  a.family = 6;
  size_t i = 0;
  for (uint16_t w : words) {
    a.bytes[i++] = static_cast<uint8_t>(w >> 8);
    a.bytes[i++] = static_cast<uint8_t>(w);
  }
  return a;
}

// The longest run of zero words collapses to "::", and on a tie the first run wins: in
// 2001:db8::1:0:0:1 two runs of two zeros tie, and in fe80::abcd:0:0:0 two runs of three tie. A
// lone zero word stays "0". Hex is lowercase, and ::ffff: addresses end in dotted IPv4.
TEST(Link, Ipv6TextIsRfc5952) {
  EXPECT_EQ(Text(V6({0xfd00, 0, 0, 0, 0, 0, 0, 2})), u"fd00::2");
  EXPECT_EQ(Text(V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})), u"2001:db8::1:0:0:1");
  EXPECT_EQ(Text(V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1})), u"2001:db8:0:1:1:1:1:1");
  EXPECT_EQ(Text(V6({0, 0, 0, 0, 0, 0, 0, 0})), u"::");
  EXPECT_EQ(Text(V6({0, 0, 0, 0, 0, 0, 0, 1})), u"::1");
  EXPECT_EQ(Text(V6({0xfe80, 0, 0, 0, 0xABCD, 0, 0, 0})), u"fe80::abcd:0:0:0");
  EXPECT_EQ(Text(V6({0, 0, 0, 0, 0, 0xffff, 0x0a63, 0x0002})), u"::ffff:10.99.0.2");
  // bytes[2] is never set, so the expected "0" in the third place rests on IpAddress starting with
  // zeroed bytes.
  IpAddress v4;
  v4.family = 4;
  v4.bytes[0] = 10, v4.bytes[1] = 99, v4.bytes[3] = 255;
  EXPECT_EQ(Text(v4), u"10.99.0.255");
}

// Each case builds an Ethernet frame, then removes the 14-byte Ethernet header when the link type
// carries another header (or none, for raw IP) and puts that header in front.
TEST(Link, EveryLinkTypeAndTagGivesTheSegment) {
  const Bytes payload = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    SegmentSpec segment;
    int link;
    size_t cutFront;  // Ethernet bytes replaced by another link header
    Bytes linkHeader;
  };
  SegmentSpec v4;
  v4.payload = payload;
  v4.seq = 77;
  SegmentSpec vlan = v4;
  vlan.vlanTags = 1;
  SegmentSpec qinq = v4;
  qinq.vlanTags = 2;
  SegmentSpec v6 = v4;
  v6.ipv6 = true;
  SegmentSpec v6ext = v6;
  v6ext.ipv6HopByHop = true;
  // The cooked headers are all zero except one byte each: byte 14 of the 16-byte header, and byte
  // 0 of the 20-byte second form.
  Bytes sll(16, 0);
  sll[14] = 0x08;
  Bytes sll2(20, 0);
  sll2[0] = 0x08;
  const Case cases[] = {
      {"Ethernet", v4, kLinkEn10Mb, 0, {}},
      {"802.1Q", vlan, kLinkEn10Mb, 0, {}},
      {"802.1ad and 802.1Q", qinq, kLinkEn10Mb, 0, {}},
      {"IPv6", v6, kLinkEn10Mb, 0, {}},
      {"IPv6 hop-by-hop", v6ext, kLinkEn10Mb, 0, {}},
      {"Linux cooked", v4, kLinkLinuxSll, 14, sll},
      {"Linux cooked v2", v4, kLinkLinuxSll2, 14, sll2},
      {"raw IP", v4, kLinkRaw, 14, {}},
      {"BSD loopback", v4, kLinkNull, 14, {2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = test::BuildSegment(c.segment);
    // The cast to long is for iterator arithmetic; a cutFront of 0 leaves the Ethernet header in
    // place.
    f.erase(f.begin(), f.begin() + static_cast<long>(c.cutFront));
    f.insert(f.begin(), c.linkHeader.begin(), c.linkHeader.end());
    // Because the 5-byte payload is still expected after this trailer, the decoder must bound the
    // payload by the IP length, not by the frame's end.
    f.insert(f.end(), 6, 0xEE);  // padding after the IP packet is not payload
    TcpSegment seg;
    ASSERT_EQ(DecodeTcpSegment(ByteView(f.data(), f.size()), c.link, &seg), LinkResult::kTcp);
    EXPECT_EQ(seg.src.family, c.segment.ipv6 ? 6 : 4);
    // No case sets ports or the sequence beyond 77, so these values must come out the same through
    // every link header.
    EXPECT_EQ(seg.srcPort, 49152);
    EXPECT_EQ(seg.dstPort, 445);
    EXPECT_EQ(seg.seq, 77u);
    EXPECT_EQ(seg.payloadLength, 5u);
    ASSERT_EQ(seg.payload.size(), 5u);
    // U8(4) is the last payload byte, whose value is 5 in {1, 2, 3, 4, 5}.
    EXPECT_EQ(*seg.payload.U8(4), 5);
  }
}

// Each malformed frame is a copy of one good Ethernet frame with one or two bytes changed, so only
// that change decides the result.
TEST(Link, WhatIsNotATcpSegmentIsToldApart) {
  SegmentSpec s;
  s.payload = Bytes(10, 1);
  const Bytes good = test::BuildSegment(s);
  struct Case {
    const char* what;
    Bytes frame;
    LinkResult want;
  };
  Bytes arp = good;
  // Bytes 12 and 13 are the Ethernet type field; any type but IP gives kNotIp, before any IP byte
  // is looked at.
  arp[12] = 0x08, arp[13] = 0x06;
  Bytes udp = good;
  // Byte 9 of the IPv4 header is the protocol; a valid IP packet of another protocol is kNotTcp,
  // not an error.
  udp[14 + 9] = 17;
  Bytes fragment = good;
  // A non-zero offset marks a fragment other than the first; with no reassembler passed, it is
  // reported as kFragment rather than decoded.
  fragment[14 + 7] = 0x10;  // offset 16 x 8 bytes
  Bytes shortIhl = good;
  // 0x44 keeps version 4 but gives an IHL of 4 words, which is 16 bytes, less than the 20-byte
  // minimum.
  shortIhl[14] = 0x44;
  Bytes tcpTooLong = good;
  tcpTooLong[14 + 20 + 12] = 0xF0;  // a 60-byte TCP header in a 30-byte IP payload
  const Case cases[] = {
      {"ARP", arp, LinkResult::kNotIp},
      {"UDP", udp, LinkResult::kNotTcp},
      {"non-first fragment", fragment, LinkResult::kFragment},
      {"IHL below 5", shortIhl, LinkResult::kBadHeader},
      {"TCP header beyond the IP packet", tcpTooLong, LinkResult::kBadHeader},
      {"cut in the IP header", Bytes(good.begin(), good.begin() + 20), LinkResult::kTruncated},
      {"cut in the TCP header", Bytes(good.begin(), good.begin() + 40), LinkResult::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcpSegment seg;
    EXPECT_EQ(DecodeTcpSegment(ByteView(c.frame.data(), c.frame.size()), kLinkEn10Mb, &seg),
              c.want);
  }
  // A link type matching none of the kLink values is refused before any byte is read.
  TcpSegment seg;
  EXPECT_EQ(DecodeTcpSegment(ByteView(good.data(), good.size()), 9999, &seg),
            LinkResult::kUnknownLink);
}

}  // namespace
}  // namespace nbl
