/*
 * Runs the wire stage for each frame on the reading thread and records what the framer hands on.
 * Frame decodes the link, IP and TCP headers and passes TCP segments to the framer. Each PDU (its
 * bytes copied into the arena and found by offset) and each connection end is appended as a
 * FramedEvent. The frame's PreparedFrame gets its segment head and the range of its events. Bind,
 * once recording is done, turns offsets into views, because the arena may reallocate while it
 * grows.
 */
#include "capture/wire/ahead.h"

#include "capture/wire/endpoints.h"
#include "capture/wire/framevalues.h"

namespace nbl {

void SetHead(SegmentHead& to, LinkResult link, const TcpSegment& seg) {
  to.link = link;
  to.src = seg.src;
  to.dst = seg.dst;
  to.srcPort = seg.srcPort;
  to.dstPort = seg.dstPort;
  to.payloadLength = seg.payloadLength;
}

void FrameSegment(PduFramer& framer, const TcpSegment& seg, int64_t sec, int32_t usec,
                  const IpAddress* servers, size_t count, const PduFramer::Sink& sink) {
  // The stamp is in microseconds: sec 2, usec 500 gives 2000500. The checksum is summed only when
  // the destination is one of the listed servers.
  framer.Segment(seg, CaptureMs(sec, usec), sink, IsServer(seg.dst, servers, count),
                 sec * 1000000 + usec);
}

void FramedRecording::Bind() {
  for (FramedEvent& e : events)
    if (!e.end) e.pdu.bytes = ByteView(arena.data() + e.offset, e.size);
}

void FramingAhead::Frame(const ByteView& frame, int linkType, int64_t sec, int32_t usec,
                         FramedRecording& into, PreparedFrame* out) {
  // Set up once, at the first frame. The server list is copied then, so later changes to the
  // vector given at construction are not seen.
  if (!started_) {
    servers_ = serversAtStart_;
    framer_.SetEndSink([this](const ConnectionEnd& end) {
      FramedEvent& e = into_->events.emplace_back();
      e.end = true;
      e.reset = end.reset;
      e.pdu.src = end.src;
      e.pdu.dst = end.dst;
      e.pdu.srcPort = end.srcPort;
      e.pdu.dstPort = end.dstPort;
    });
    // The bytes are copied out; the view is set by Bind.
    record_ = [this](const Pdu& pdu) {
      FramedEvent& e = into_->events.emplace_back();
      e.pdu = pdu;
      e.pdu.bytes = ByteView();
      e.offset = static_cast<uint32_t>(into_->arena.size());
      e.size = static_cast<uint32_t>(pdu.bytes.size());
      into_->arena.insert(into_->arena.end(), pdu.bytes.data(), pdu.bytes.data() + e.size);
    };
    started_ = true;
  }
  // Both sinks write through into_, so it must point at this call's recording before the framer
  // runs.
  into_ = &into;
  // Counting from the size before framing gives this frame's range: 7 events before and 9 after is
  // two events starting at index 7.
  const size_t first = into.events.size();
  TcpSegment seg;
  const LinkResult link = DecodeTcpSegment(frame, linkType, &seg, &frags_, CaptureMs(sec, usec));
  if (link == LinkResult::kTcp)
    FrameSegment(framer_, seg, sec, usec, servers_.data(), servers_.size(), record_);
  SetHead(out->head, link, seg);
  out->firstEvent = static_cast<uint32_t>(first);
  out->eventCount = static_cast<uint32_t>(into.events.size() - first);
  // Left null because the events vector may still grow and reallocate.
  out->events = nullptr;
}

}  // namespace nbl
