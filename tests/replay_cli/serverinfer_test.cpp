// The replay finds the file server through the same link decoder as the live
// program: behind VLAN tags, in cooked captures and over IPv6.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/frames.h"
#include "tests/support/tempdir.h"
#include "tools/replay/replay.h"

namespace nbl {
namespace {

using test::SegmentSpec;

// Each case writes a two-frame capture and expects the address from test::kServer or kServer6, in
// the segment's family, whether the segment was sent by the server or to it.
TEST(ReplayServer, IsTheSideOfPort445WhateverTheLink) {
  struct Case {
    const char* what;
    bool fromServer, ipv6, hopByHop;
    int vlanTags;
    int family;
  } cases[] = {
      {"IPv4 from the client", false, false, false, 0, 4},
      {"IPv4 from the server", true, false, false, 0, 4},
      {"IPv6", false, true, false, 0, 6},
      {"IPv6 with an extension header", false, true, true, 0, 6},
      {"two VLAN tags", false, false, false, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.File("c.pcap");
    test::TimedFrame arp;  // no IP at all comes first
    arp.data = test::Bytes(42, 0);
    // Bytes 12 and 13 are the Ethernet type field, set to 0x0806 (ARP), so the inference must pass
    // over this frame without stopping.
    arp.data[12] = 0x08;
    arp.data[13] = 0x06;
    test::TimedFrame tcp;
    SegmentSpec seg;
    seg.fromServer = c.fromServer;
    seg.ipv6 = c.ipv6;
    seg.ipv6HopByHop = c.hopByHop;
    seg.vlanTags = c.vlanTags;
    seg.payload = test::Bytes(8, 0);
    tcp.data = test::BuildSegment(seg);
    test::WritePcap(path, {arp, tcp});
    IpAddress server;
    std::string why;
    ASSERT_EQ(InferServerAddress(path.c_str(), &server, &why), ServerGuess::kFound) << why;
    EXPECT_EQ(server.family, c.family);
    if (c.family == 4)
      EXPECT_EQ(std::memcmp(server.bytes, test::kServer, 4), 0);
    else
      EXPECT_EQ(std::memcmp(server.bytes, test::kServer6, 16), 0);
  }
  // A capture whose only frame is 42 zero bytes, type field 0, carries no IP at all; only the
  // kNone answer is checked, not why.
  test::TempDir dir;
  const std::string none = dir.File("none.pcap");
  test::TimedFrame arp;
  arp.data = test::Bytes(42, 0);
  test::WritePcap(none, {arp});
  IpAddress server;
  std::string why;
  EXPECT_EQ(InferServerAddress(none.c_str(), &server, &why), ServerGuess::kNone);
}

}  // namespace
}  // namespace nbl
