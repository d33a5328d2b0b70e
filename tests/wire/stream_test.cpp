// The stream the framer reads is the one the server took: data is read once
// its receiver acknowledged it, and segments the receiver would drop (beyond
// its window, a wrong checksum, a RST or FIN outside the stream) change
// nothing. Each case is one connection, segment by segment.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/wire/framer.h"
#include "capture/wire/link.h"
#include "tests/support/frames.h"

namespace nbl {
namespace {

using test::Bytes;

enum class Sum { kGood, kBad, kHardware };

struct Step {
  char who;  // 'c' client, 's' server
  int pdus;  // whole PDUs in the payload
  uint8_t flags = kTcpAck;
  int64_t skip = 0;   // starts this far past its stream's next byte
  bool sent = true;   // false: injected by another host, the sender's stream stays
  bool lost = false;  // the capture never sees it, but the stream moves on
  Sum sum = Sum::kGood;
  int64_t ackAhead = 0;  // acknowledges this many bytes more than the other side sent
};

struct StreamCase {
  const char* what;
  std::vector<Step> steps;
  uint64_t pdus;
  uint64_t held, neverAcknowledged, outsideWindow, badChecksums, acksIgnored, resetsIgnored;
  size_t ends;
};

Bytes Pdus(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    Bytes p = {0x00, 0x00, 0x00, 64, 0xFE, 'S', 'M', 'B'};
    p.resize(4 + 64, 0);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, OnlyWhatTheReceiverTookIsRead) {
  const StreamCase& c = GetParam();
  PduFramer framer;
  std::vector<ConnectionEnd> ends;
  framer.SetEndSink([&ends](const ConnectionEnd& e) { ends.push_back(e); });
  uint32_t next[2] = {1000, 90000};  // client, server
  uint64_t pdus = 0;
  std::vector<Bytes> frames;  // kept alive for the framer's views
  frames.reserve(c.steps.size());
  int64_t ms = 0;
  for (const Step& s : c.steps) {
    const int me = s.who == 'c' ? 0 : 1;
    test::SegmentSpec segment;
    segment.fromServer = me == 1;
    segment.seq = next[me] + static_cast<uint32_t>(s.skip);
    segment.ack = next[1 - me] + static_cast<uint32_t>(s.ackAhead);
    segment.tcpFlags = s.flags;
    segment.payload = Pdus(s.pdus);
    if (s.sent) next[me] = segment.seq + static_cast<uint32_t>(segment.payload.size());
    if (s.lost) continue;
    frames.push_back(test::BuildSegment(segment));
    Bytes& f = frames.back();
    TcpSegment seg;
    ASSERT_EQ(DecodeTcpSegment(ByteView(f.data(), f.size()), kLinkEn10Mb, &seg), LinkResult::kTcp);
    const size_t sumAt = static_cast<size_t>(seg.tcp.data() - f.data()) + 16;
    if (s.sum == Sum::kBad) f[sumAt] ^= 0x5A;
    if (s.sum == Sum::kHardware) {
      uint32_t p = seg.pseudoSum;
      while (p >> 16) p = (p & 0xFFFF) + (p >> 16);
      f[sumAt] = static_cast<uint8_t>(p >> 8);
      f[sumAt + 1] = static_cast<uint8_t>(p);
    }
    framer.Segment(
        seg, ms += 10, [&pdus](const Pdu&) { ++pdus; }, me == 0);
  }
  const FramerCounters& n = framer.counters();
  EXPECT_EQ(pdus, c.pdus) << c.what;
  EXPECT_EQ(n.held, c.held) << c.what;
  EXPECT_EQ(n.neverAcknowledged, c.neverAcknowledged) << c.what;
  EXPECT_EQ(n.outsideWindow, c.outsideWindow) << c.what;
  EXPECT_EQ(n.badChecksums, c.badChecksums) << c.what;
  EXPECT_EQ(n.acksIgnored, c.acksIgnored) << c.what;
  EXPECT_EQ(n.resetsIgnored, c.resetsIgnored) << c.what;
  EXPECT_EQ(ends.size(), c.ends) << c.what;
}

constexpr int64_t kGiB = int64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        StreamCase{
            "a request waits for the server's acknowledgement", {{'c', 1}}, 0, 1, 0, 0, 0, 0, 0, 0},
        StreamCase{"then it is read", {{'c', 1}, {'s', 0}}, 1, 1, 0, 0, 0, 0, 0, 0},
        StreamCase{"a spoofed request the server answers with RST is never read",
                   {{'c', 1}, {'s', 0, kTcpRst}},
                   0,
                   1,
                   1,
                   0,
                   0,
                   0,
                   0,
                   1},
        StreamCase{
            "a segment far beyond the window changes nothing",
            {{'c', 1}, {'s', 1}, {'c', 1, kTcpAck, kGiB, false}, {'c', 1}, {'s', 1}, {'c', 0}},
            4,
            2,
            0,
            1,
            0,
            0,
            0,
            0},
        StreamCase{"a wrong checksum to the server is ignored, the real segment read",
                   {{'c', 1, kTcpAck, 0, false, false, Sum::kBad}, {'c', 1}, {'s', 0}},
                   1,
                   1,
                   0,
                   0,
                   1,
                   0,
                   0,
                   0},
        StreamCase{"sums left to hardware are taken (GRO writes them beside whole ones)",
                   {{'c', 1, kTcpAck, 0, true, false, Sum::kHardware},
                    {'s', 0},
                    {'c', 1},
                    {'c', 1, kTcpAck, 0, true, false, Sum::kHardware},
                    {'s', 0}},
                   3,
                   1,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0},
        StreamCase{"a segment the capture lost: the server's acknowledgement moves on",
                   {{'c', 1}, {'s', 0}, {'c', 1, kTcpAck, 0, true, true}, {'c', 1}, {'s', 0}},
                   2,
                   2,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0},
        StreamCase{
            "a RST outside the window ends nothing",
            {{'c', 1}, {'s', 1}, {'c', 0}, {'c', 0, kTcpRst, kGiB, false}, {'c', 1}, {'s', 0}},
            3,
            2,
            0,
            0,
            0,
            0,
            1,
            0},
        StreamCase{"a FIN in its place ends the connection",
                   {{'c', 1}, {'s', 1}, {'c', 0, kTcpFin | kTcpAck}},
                   2,
                   2,
                   0,
                   0,
                   0,
                   0,
                   0,
                   1},
        StreamCase{"an acknowledgement of bytes never sent is ignored",
                   {{'c', 1}, {'s', 0, kTcpAck, 0, true, false, Sum::kGood, 1 << 20}, {'s', 0}},
                   1,
                   1,
                   0,
                   0,
                   0,
                   1,
                   0,
                   0},
        StreamCase{"joined mid-way behind a forged segment: the acknowledgement finds the stream",
                   {{'c', 1, kTcpAck, kGiB, false}, {'c', 1}, {'s', 0}},
                   1,
                   2,
                   0,
                   1,
                   0,
                   0,
                   0,
                   0}));

}  // namespace
}  // namespace nbl
