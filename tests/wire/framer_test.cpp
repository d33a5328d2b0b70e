// The flow table under the framer: flows that go (table full, FIN or RST,
// idle) are never read again as the flows they were, however recently they
// were used; their ports' next bytes are a stream joined mid-way.
#include "capture/wire/framer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nbl {
namespace {

// One NetBIOS session PDU holding an SMB2 header's magic and 60 more bytes.
std::vector<uint8_t> SmbPdu() {
  std::vector<uint8_t> p = {0x00, 0x00, 0x00, 64, 0xFE, 'S', 'M', 'B'};
  p.resize(4 + 64, 0);
  return p;
}

struct Step {
  char flow;      // 'A' or 'B': two client ports to one server
  uint8_t flags;  // kTcpSyn, kTcpFin, or 0
  int pdus;       // whole PDUs in the payload
  int64_t ms;
};

struct FlowCase {
  const char* what;
  size_t maxFlows;
  int64_t idleMs;
  std::vector<Step> steps;
  uint64_t pdus, resyncs, evicted, expired;
};

class FlowTable : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowTable, FlowsThatWentAreJoinedAnew) {
  const FlowCase& c = GetParam();
  FramerSettings settings;
  settings.maxFlows = c.maxFlows;
  settings.idleMs = c.idleMs;
  settings.followReceiver = false;  // one direction only: nothing acknowledges it
  PduFramer framer(settings);
  uint32_t seq[2] = {1000, 50000};
  std::vector<std::vector<uint8_t>> payloads;  // kept alive for the framer's views
  payloads.reserve(c.steps.size());
  uint64_t seen = 0;
  for (const Step& s : c.steps) {
    const int i = s.flow == 'A' ? 0 : 1;
    TcpSegment seg;
    seg.src.family = seg.dst.family = 4;
    seg.src.bytes[0] = 10;
    seg.src.bytes[3] = 2;
    seg.dst.bytes[0] = 10;
    seg.dst.bytes[3] = 1;
    seg.srcPort = static_cast<uint16_t>(40000 + i);
    seg.dstPort = 445;
    seg.flags = s.flags;
    payloads.emplace_back();
    for (int k = 0; k < s.pdus; ++k) {
      const std::vector<uint8_t> p = SmbPdu();
      payloads.back().insert(payloads.back().end(), p.begin(), p.end());
    }
    seg.seq = seq[i];
    seg.payloadLength = static_cast<uint32_t>(payloads.back().size());
    seg.payload = ByteView(payloads.back().data(), payloads.back().size());
    seq[i] += seg.payloadLength + ((s.flags & (kTcpSyn | kTcpFin)) != 0 ? 1u : 0u);
    framer.Segment(seg, s.ms, [&seen](const Pdu&) { ++seen; });
  }
  EXPECT_EQ(seen, c.pdus) << c.what;
  EXPECT_EQ(framer.counters().pdus, c.pdus) << c.what;
  EXPECT_EQ(framer.counters().resyncs, c.resyncs) << c.what;
  EXPECT_EQ(framer.counters().flowsEvicted, c.evicted) << c.what;
  EXPECT_EQ(framer.counters().flowsExpired, c.expired) << c.what;
}

constexpr int64_t kIdle = 600000;

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowTable,
    ::testing::Values(FlowCase{"two flows in turns",
                               4,
                               kIdle,
                               {{'A', kTcpSyn, 0, 0},
                                {'B', kTcpSyn, 0, 0},
                                {'A', 0, 1, 1},
                                {'B', 0, 1, 2},
                                {'A', 0, 2, 3},
                                {'B', 0, 1, 4}},
                               5,
                               0,
                               0,
                               0},
                      FlowCase{"a full table lets the other flow go each time",
                               1,
                               kIdle,
                               {{'A', kTcpSyn, 0, 0},
                                {'A', 0, 1, 1},
                                {'B', kTcpSyn, 0, 2},
                                {'B', 0, 1, 3},
                                {'A', 0, 1, 4},
                                {'B', 0, 1, 5}},
                               4,
                               2,
                               3,
                               0},
                      FlowCase{"a FIN ends the flow; its ports' next bytes are joined mid-way",
                               4,
                               kIdle,
                               {{'A', kTcpSyn, 0, 0},
                                {'B', kTcpSyn, 0, 0},
                                {'A', 0, 1, 1},
                                {'B', 0, 1, 2},
                                {'A', kTcpFin, 0, 3},
                                {'B', 0, 1, 4},
                                {'A', 0, 1, 5}},
                               4,
                               1,
                               0,
                               0},
                      FlowCase{"an idle flow goes while the other keeps talking",
                               4,
                               5000,
                               {{'A', kTcpSyn, 0, 0},
                                {'B', kTcpSyn, 0, 0},
                                {'A', 0, 1, 1000},
                                {'B', 0, 1, 1000},
                                {'B', 0, 1, 3000},
                                {'B', 0, 1, 5000},
                                {'B', 0, 1, 7000},
                                {'A', 0, 1, 7001}},
                               6,
                               1,
                               0,
                               1}));

}  // namespace
}  // namespace nbl
