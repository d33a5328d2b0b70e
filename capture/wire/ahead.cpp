#include "capture/wire/ahead.h"

#include "capture/wire/endpoints.h"
#include "capture/wire/framevalues.h"

namespace nbl {

void FramedRecording::Bind() {
  for (FramedEvent& e : events)
    if (!e.end) e.pdu.bytes = ByteView(arena.data() + e.offset, e.size);
}

void FramingAhead::Frame(const ByteView& frame, int linkType, int64_t sec, int32_t usec,
                         FramedRecording& into, PreparedFrame* out) {
  if (!started_) {
    servers_ = serversAtStart_;
    framer_.SetEndSink([this](const ConnectionEnd& end) {
      FramedEvent& e = into_->events.emplace_back();
      e.end = true;
      e.connectionEnd = end;
    });
    // The bytes are copied out; the view is set by Bind.
    record_ = [this](const Pdu& pdu) {
      FramedEvent& e = into_->events.emplace_back();
      e.pdu = pdu;
      e.pdu.bytes = ByteView();
      e.offset = into_->arena.size();
      e.size = pdu.bytes.size();
      into_->arena.insert(into_->arena.end(), pdu.bytes.data(), pdu.bytes.data() + e.size);
    };
    started_ = true;
  }
  into_ = &into;
  const int64_t nowMs = CaptureMs(sec, usec);
  out->firstEvent = into.events.size();
  out->events = nullptr;
  out->link = DecodeTcpSegment(frame, linkType, &out->seg, &frags_, nowMs);
  if (out->link == LinkResult::kTcp)
    framer_.Segment(out->seg, nowMs, record_,
                    IsServer(out->seg.dst, servers_.data(), servers_.size()), sec * 1000000 + usec);
  out->seg.tcp = ByteView();
  out->seg.payload = ByteView();
  out->eventCount = into.events.size() - out->firstEvent;
}

}  // namespace nbl
