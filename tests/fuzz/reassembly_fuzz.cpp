// IP fragment reassembly under the link decoder: a sequence of frames, many of
// them fragments, through DecodeTcpSegment with a small reassembler (four
// datagrams, eight fragments each, 2 KiB held), so that eviction, the limits
// and the time-out are reached; each segment it gives goes on to the checksum
// and a framer. Frames are exactly sized heap blocks, so a read beyond them is
// caught; the reassembler's bounds and counts are checked after every frame.
//
// An input is a sequence of frames, each: one byte of link type choice, two
// bytes of length (big-endian), one byte of capture time passing before the
// frame (in seconds), then the captured bytes. A shorter last piece is one
// frame of what remains.
//
// Replaying a finding:
//   build-fuzz/tests/fuzz/reassembly_fuzz crash-<sha1>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "capture/wire/framer.h"
#include "capture/wire/link.h"
#include "capture/wire/reassembly.h"

namespace {

constexpr int kLinks[] = {nbl::kLinkEn10Mb, nbl::kLinkLinuxSll, nbl::kLinkLinuxSll2,
                          nbl::kLinkRaw,    nbl::kLinkNull,     nbl::kLinkLoop};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nbl::ReassemblySettings settings;
  settings.maxDatagrams = 4;
  settings.maxFragments = 8;
  settings.maxBytes = 2048;
  nbl::IpReassembler frags(settings);
  nbl::FramerSettings framing;
  framing.maxFlows = 2;
  framing.keepBytes = 512;
  nbl::PduFramer framer(framing);
  size_t at = 0;
  int64_t ms = 0;
  uint64_t fragmentsBefore = 0;
  while (at + 4 <= size) {
    const int link = kLinks[data[at] % std::size(kLinks)];
    size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    ms += int64_t{data[at + 3]} * 1000;
    at += 4;
    if (len > size - at) len = size - at;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[len]);
    if (len > 0) std::memcpy(frame.get(), data + at, len);
    at += len;

    nbl::TcpSegment seg;
    const nbl::LinkResult r =
        nbl::DecodeTcpSegment(nbl::ByteView(frame.get(), len), link, &seg, &frags, ms);
    const nbl::ReassemblyCounters& c = frags.counters();
    Check(frags.pending() <= settings.maxDatagrams);
    Check(c.bytesHeld <= settings.maxBytes);
    Check(c.fragments >= fragmentsBefore);
    fragmentsBefore = c.fragments;
    // Every datagram begun is whole, dropped once, or pending.
    Check(c.datagrams == c.reassembled + c.Dropped() + frags.pending());
    if (frags.pending() == 0) Check(c.bytesHeld == 0);
    if (r != nbl::LinkResult::kTcp) continue;
    Check(seg.payload.size() <= seg.payloadLength);
    Check(seg.tcp.size() >= seg.payload.size());
    (void)nbl::CheckTcpChecksum(seg);
    framer.Segment(seg, ms, [&](const nbl::Pdu& pdu) {
      Check(pdu.bytes.size() <= framing.keepBytes && pdu.bytes.size() <= pdu.length);
    });
  }
  return 0;
}
