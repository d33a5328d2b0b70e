// NetBIOS session PDUs out of TCP byte streams, one stream per direction of a
// flow, followed by sequence number: several PDUs in a segment, a PDU that
// starts in the middle of one, a header split over segments. Only the first
// keepBytes of each PDU are copied (the SMB2 headers and the command bodies
// that are read); the rest of a large PDU is skipped by count. Retransmitted
// bytes are not read twice. After a gap (a lost segment, bytes cut by the
// snapshot length, a capture that starts mid-stream) the stream resynchronises
// on the next plausible NetBIOS + SMB header. The flow table is bounded;
// flows leave on FIN or RST, after an idle time, or oldest first when full.
// Every loss is counted.
//
// The stream read is the one the receiver took: a direction's bytes are read
// only once its receiver has acknowledged some of them (a request on a
// connection the server never accepted is never read), a segment beyond the
// receiver's window is ignored, a segment ahead of the stream waits until the
// receiver acknowledges the bytes before it, and a segment to the server whose
// checksum is wrong is ignored. None of them is a reason to resynchronise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "capture/wire/byteview.h"
#include "capture/wire/link.h"

namespace nbl {

struct FramerSettings {
  size_t maxFlows = 4096;                    // directions of TCP connections followed at once
  size_t keepBytes = 16384;                  // bytes of each PDU kept for reading
  int64_t idleMs = int64_t{10} * 60 * 1000;  // a flow silent this long is forgotten
  // Read a direction as its receiver took it (above). Off: every segment is
  // read as it comes, which only tests of the framing itself want.
  bool followReceiver = true;
  size_t heldBytesPerFlow = size_t{1} << 20;  // bytes waiting for an acknowledgement, per flow
  size_t heldBytesTotal = size_t{64} << 20;   // and over all flows
};

struct FramerCounters {
  uint64_t pdus = 0;           // PDUs handed on
  uint64_t spanning = 0;       // of them, PDUs whose kept bytes came in more than one segment
  uint64_t cut = 0;            // of them, PDUs longer than what was kept
  uint64_t resyncs = 0;        // times a stream found its framing again after a gap or at its start
  uint64_t lostPdus = 0;       // PDUs begun and not completed because bytes were missing
  uint64_t retransmitted = 0;  // segments whose bytes had all been read already
  uint64_t gapBytes = 0;  // stream bytes never seen (lost, cut by the snapshot, before a resync)
  uint64_t flowsEvicted = 0;       // flows dropped because the table was full
  uint64_t flowsExpired = 0;       // flows dropped after their idle time
  uint64_t held = 0;               // segments that waited for their receiver's acknowledgement
  uint64_t neverAcknowledged = 0;  // of them, dropped unread: reset, flow gone, or no room
  uint64_t outsideWindow = 0;      // segments beyond the window the receiver offered
  uint64_t badChecksums = 0;       // segments to the server with a wrong checksum
  uint64_t acksIgnored = 0;        // acknowledgements of bytes the other end was never seen to send
  uint64_t resetsIgnored = 0;  // RST and FIN segments outside the stream: the receiver drops them
};

// A connection that ended (FIN or RST, as its receiver would take them): the
// two ends as the ending segment had them.
struct ConnectionEnd {
  IpAddress src, dst;
  uint16_t srcPort = 0, dstPort = 0;
  bool reset = false;
};

// One PDU: its kept bytes (the PDU without its 4-byte NetBIOS header) and its
// full length.
struct Pdu {
  ByteView bytes;
  uint32_t length = 0;
  bool partial = false;  // bytes within the kept part were lost: read what is there
  // Completed by a segment that waited for its acknowledgement, not by the
  // segment being handed in: that segment's direction and capture time.
  bool held = false;
  // The TCP handshake of its direction was seen (not joined mid-way), and the
  // other direction had delivered PDUs before it (the peer has answered).
  bool handshakeSeen = false;
  bool peerSpoke = false;
  IpAddress src, dst;
  uint16_t srcPort = 0, dstPort = 0;
  int64_t stampUs = 0;
};

class PduFramer {
 public:
  using Sink = std::function<void(const Pdu&)>;
  using EndSink = std::function<void(const ConnectionEnd&)>;
  explicit PduFramer(FramerSettings settings = {}) : settings_(settings) {}

  // One TCP segment of the capture at time nowMs; each PDU it completes goes
  // to sink, in stream order (a segment's acknowledgement may first complete
  // PDUs of the other direction). toServer: the checksum is verified.
  // stampUs: the segment's capture time, which its PDUs carry if it waits.
  void Segment(const TcpSegment& seg, int64_t nowMs, const Sink& sink, bool toServer = false,
               int64_t stampUs = 0);

  // Told of every connection that ends by FIN or RST (not of flows that go
  // idle or are evicted: their connections may live on).
  void SetEndSink(EndSink sink) { endSink_ = std::move(sink); }

  // The bound of the flow table; flows beyond it go oldest first when the next arrives.
  void SetMaxFlows(size_t maxFlows) { settings_.maxFlows = maxFlows; }

  const FramerCounters& counters() const { return counters_; }
  size_t flows() const { return flows_.size(); }
  // Segments dropped unread for want of an acknowledgement, and those still
  // waiting for one: at the end of a run, both were never read.
  uint64_t NeverAcknowledged() const;

 private:
  struct Key {
    IpAddress src, dst;
    uint16_t srcPort = 0, dstPort = 0;
    bool operator==(const Key& o) const {
      return srcPort == o.srcPort && dstPort == o.dstPort && src == o.src && dst == o.dst;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  enum class State { kHunt, kHeader, kBody, kSkip };
  // A segment waiting for its receiver's acknowledgement.
  struct Held {
    uint32_t seq = 0;
    uint32_t wire = 0;  // payload bytes on the wire
    bool fin = false;
    int64_t stampUs = 0;
    std::vector<uint8_t> bytes;  // the captured ones
  };
  struct Flow {
    uint32_t nextSeq = 0;
    bool synSeen = false;       // the flow began with its SYN: nextSeq is the true start
    int8_t synScale = -2;       // its SYN's window scale; -1 none, -2 no SYN seen
    bool accepted = false;      // the receiver has acknowledged bytes of it
    bool peerKnown = false;     // the receiver's acknowledgement and window are known
    bool closing = false;       // its FIN waits behind held segments
    bool spoke = false;         // it has delivered a PDU
    const Key* self = nullptr;  // its key in the table
    uint32_t peerAck = 0;
    uint32_t peerWindow = 0;  // bytes beyond peerAck the receiver takes
    uint32_t sentEnd = 0;     // the end of the furthest segment seen
    std::vector<Held> held;   // in stream order
    size_t heldBytes = 0;
    State state = State::kHunt;
    uint8_t header[4] = {};
    size_t headerHave = 0;
    uint32_t pduLength = 0;
    size_t keepTarget = 0;
    std::vector<uint8_t> keep;
    bool spans = false;  // the PDU's kept bytes came in more than one segment
    uint64_t skipLeft = 0;
    int64_t lastMs = 0;
    std::list<Key>::iterator age;  // position in the age list
  };

  Flow* FlowFor(const Key& key, const TcpSegment& seg, int64_t nowMs);
  Flow* Find(const Key& key);
  void Expire(int64_t nowMs);
  void Drop(const Key& key);
  void Erase(std::unordered_map<Key, Flow, KeyHash>::iterator it);
  void Acknowledge(const Key& receiverKey, const TcpSegment& seg, const Sink& sink);
  void Drain(const Key& key, Flow& f, const Sink& sink);
  void Hold(Flow& f, uint32_t start, const TcpSegment& seg, bool fin, int64_t stampUs);
  void Take(Flow& f, uint32_t start, uint64_t wire, ByteView bytes, const Sink& sink);
  bool Reset(const Key& key, const TcpSegment& seg);
  void End(const Key& key, bool reset);
  void Feed(Flow& f, const uint8_t* p, size_t n, const Sink& sink);
  void Gap(Flow& f, uint64_t n, const Sink& sink);
  void Emit(Flow& f, bool partial, const Sink& sink);
  void EmitView(Flow& f, ByteView bytes, const Sink& sink);
  void Count(Flow& f, const Pdu& pdu, const Sink& sink);
  void Hunt(Flow& f, const uint8_t*& p, size_t& n);

  FramerSettings settings_;
  FramerCounters counters_;
  std::unordered_map<Key, Flow, KeyHash> flows_;
  // The two flows of the last segments (a request's and its response's
  // direction), found without hashing; forgotten whenever a flow goes.
  struct Recent {
    Key key;
    Flow* flow = nullptr;
  };
  Recent recent_[2];
  std::list<Key> ages_;  // least recently active first
  int64_t lastExpiryMs_ = 0;
  size_t heldTotal_ = 0;
  EndSink endSink_;
  // The held segment being read, whose PDUs say where they came from.
  const Key* releasing_ = nullptr;
  int64_t releasingUs_ = 0;
};

}  // namespace nbl
