// Which end of a segment is the server, and the texts of both ends, with and
// without the texts of the previous segment kept.
#include "capture/wire/endpoints.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/addresses.h"

namespace nbl {
namespace {

using test::V4;

IpAddress V6Last(uint8_t last) {
  IpAddress x;
  x.family = 6;
  x.bytes[0] = 0xfd;
  x.bytes[15] = last;
  return x;
}

TcpSegment Segment(const IpAddress& src, uint16_t srcPort, const IpAddress& dst, uint16_t dstPort) {
  TcpSegment s;
  s.src = src;
  s.dst = dst;
  s.srcPort = srcPort;
  s.dstPort = dstPort;
  return s;
}

// A run of segments as a capture interleaves them: each gives the same
// direction and texts whether the previous segment's texts are kept or not.
TEST(Endpoints, TheKeptTextsOfThePreviousSegmentNeverNameAnotherEnd) {
  const IpAddress server = V4(10, 0, 0, 1), a = V4(10, 0, 0, 2), b = V4(192, 168, 1, 20);
  struct Case {
    TcpSegment seg;
    bool response;
    const char16_t* sv;
    const char16_t* cl;
    const char16_t* clPort;
  } cases[] = {
      {Segment(a, 50000, server, 445), false, u"10.0.0.1", u"10.0.0.2", u"50000"},
      {Segment(server, 445, a, 50000), true, u"10.0.0.1", u"10.0.0.2", u"50000"},
      {Segment(a, 50001, server, 445), false, u"10.0.0.1", u"10.0.0.2", u"50001"},
      {Segment(b, 50000, server, 445), false, u"10.0.0.1", u"192.168.1.20", u"50000"},
      {Segment(server, 445, a, 50000), true, u"10.0.0.1", u"10.0.0.2", u"50000"},
      // Both ends on the server: the port tells, and the ends swap.
      {Segment(server, 40000, server, 445), false, u"10.0.0.1", u"10.0.0.1", u"40000"},
      {Segment(server, 445, server, 40000), true, u"10.0.0.1", u"10.0.0.1", u"40000"},
      // A replay of another server's capture: port 445 tells.
      {Segment(V6Last(2), 445, V6Last(1), 51000), true, u"fd00::2", u"fd00::1", u"51000"},
      {Segment(V6Last(1), 51000, V6Last(2), 445), false, u"fd00::2", u"fd00::1", u"51000"},
  };
  EndpointMemo memo;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    for (EndpointMemo* m : {static_cast<EndpointMemo*>(nullptr), &memo}) {
      FrameValues fv;
      SetEndpoints(fv, c.seg, &server, 1, m);
      EXPECT_EQ(fv.response, c.response);
      EXPECT_EQ(std::u16string(fv.SV_IP), c.sv);
      EXPECT_EQ(std::u16string(fv.CL_IP), c.cl);
      EXPECT_EQ(std::u16string(fv.CL_Port), c.clPort);
    }
  }
  // One frame's values through a run of segments, as the loop keeps them:
  // the texts follow the ends of each segment, whatever came before.
  FrameValues fv;
  for (size_t round = 0; round < 2; ++round) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(i);
      ResetForFrame(fv);
      SetEndpoints(fv, c.seg, &server, 1, &memo);
      EXPECT_EQ(std::u16string(fv.SV_IP), c.sv);
      EXPECT_EQ(std::u16string(fv.CL_IP), c.cl);
      EXPECT_EQ(std::u16string(fv.CL_Port), c.clPort);
    }
  }
}

}  // namespace
}  // namespace nbl
