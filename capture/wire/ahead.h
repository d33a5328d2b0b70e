// The wire stage of the frame handling run ahead, on the thread that reads a
// capture file: the link, IP (fragments put back together) and TCP headers,
// then the framer. What the framer hands on, PDUs and connection ends, is
// recorded with its frame, in order, and handled when the frame's turn comes
// on the handling thread, as if the framer had handed it on then. That holds
// because the framer and the reassembler depend on nothing the handling
// changes: only on the frames, in capture order, and on the server's
// addresses, which are fixed before the first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/wire/byteview.h"
#include "capture/wire/framer.h"
#include "capture/wire/link.h"
#include "capture/wire/reassembly.h"

namespace nbl {

// One thing the framer handed on: a PDU, or the end of a connection. Kept
// small: every byte of it crosses from one core to the other.
struct FramedEvent {
  // The PDU; its bytes are in the recording's arena once it is bound. For an
  // end, only its ends (src, dst and the ports) are set.
  Pdu pdu;
  bool end = false;
  bool reset = false;   // an end by RST
  uint32_t offset = 0;  // of the PDU's bytes in the arena, and their count
  uint32_t size = 0;
  ConnectionEnd connectionEnd() const {
    return ConnectionEnd{pdu.src, pdu.dst, pdu.srcPort, pdu.dstPort, reset};
  }
};

// The events of many frames and the bytes of their PDUs. The arena grows
// while frames are recorded, so a PDU's bytes are found by offset until Bind.
struct FramedRecording {
  std::vector<FramedEvent> events;
  std::vector<uint8_t> arena;
  void Clear() {
    events.clear();
    arena.clear();
  }
  // Points every PDU at its bytes; after the last frame is recorded.
  void Bind();
};

// What the handling needs of a frame's segment: its ends and the length of
// its payload on the wire.
struct SegmentHead {
  LinkResult link = LinkResult::kNotIp;
  IpAddress src, dst;
  uint16_t srcPort = 0, dstPort = 0;
  uint32_t payloadLength = 0;
};
// Field by field into `to` (a frame's record in a chunk, or a local): a
// temporary copied in stalled the reading thread at every frame.
void SetHead(SegmentHead& to, LinkResult link, const TcpSegment& seg);

// The framer's part of the wire stage, the same inline and ahead: the
// segment at its capture time, its checksum summed where it goes to one of
// the server's addresses, PDUs it completes to sink.
void FrameSegment(PduFramer& framer, const TcpSegment& seg, int64_t sec, int32_t usec,
                  const IpAddress* servers, size_t count, const PduFramer::Sink& sink);

// A frame after the wire stage: its segment's head and its events.
struct PreparedFrame {
  SegmentHead head;
  uint32_t firstEvent = 0;  // in the recording
  uint32_t eventCount = 0;
  const FramedEvent* events = nullptr;  // set once the recording is bound
};

// Written by the reading thread at every frame: it has cache lines of its
// own, so that the handling thread's objects beside it are not pulled away
// from its core at every frame.
class alignas(64) FramingAhead {
 public:
  // servers: the server's addresses, read when the first frame comes (the
  // handling has set them up by then). The framer's end sink is taken over
  // then as well.
  FramingAhead(PduFramer& framer, IpReassembler& frags, const std::vector<IpAddress>& servers)
      : framer_(framer), frags_(frags), serversAtStart_(servers) {}
  // The framer's end sink pointed here: it is given up.
  ~FramingAhead() {
    if (started_) framer_.SetEndSink(nullptr);
  }
  FramingAhead(const FramingAhead&) = delete;
  FramingAhead& operator=(const FramingAhead&) = delete;

  // The wire stage of one frame of the capture's link type: its outcome into
  // out, its events appended to into.
  void Frame(const ByteView& frame, int linkType, int64_t sec, int32_t usec, FramedRecording& into,
             PreparedFrame* out);

 private:
  PduFramer& framer_;
  IpReassembler& frags_;
  const std::vector<IpAddress>& serversAtStart_;
  std::vector<IpAddress> servers_;
  bool started_ = false;
  FramedRecording* into_ = nullptr;  // where the current frame's events go
  PduFramer::Sink record_;
};

}  // namespace nbl
