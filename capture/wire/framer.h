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
};

struct FramerCounters {
  uint64_t pdus = 0;           // PDUs handed on
  uint64_t spanning = 0;       // of them, PDUs whose kept bytes came in more than one segment
  uint64_t cut = 0;            // of them, PDUs longer than what was kept
  uint64_t resyncs = 0;        // times a stream found its framing again after a gap or at its start
  uint64_t lostPdus = 0;       // PDUs begun and not completed because bytes were missing
  uint64_t retransmitted = 0;  // segments whose bytes had all been read already
  uint64_t gapBytes = 0;  // stream bytes never seen (lost, cut by the snapshot, before a resync)
  uint64_t flowsEvicted = 0;  // flows dropped because the table was full
  uint64_t flowsExpired = 0;  // flows dropped after their idle time
};

// One PDU: its kept bytes (the PDU without its 4-byte NetBIOS header) and its
// full length.
struct Pdu {
  ByteView bytes;
  uint32_t length = 0;
  bool partial = false;  // bytes within the kept part were lost: read what is there
};

class PduFramer {
 public:
  using Sink = std::function<void(const Pdu&)>;
  explicit PduFramer(FramerSettings settings = {}) : settings_(settings) {}

  // One TCP segment of the capture at time nowMs; each PDU it completes goes
  // to sink, in stream order.
  void Segment(const TcpSegment& seg, int64_t nowMs, const Sink& sink);

  // The bound of the flow table; flows beyond it go oldest first when the next arrives.
  void SetMaxFlows(size_t maxFlows) { settings_.maxFlows = maxFlows; }

  const FramerCounters& counters() const { return counters_; }
  size_t flows() const { return flows_.size(); }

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
  struct Flow {
    uint32_t nextSeq = 0;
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
  void Expire(int64_t nowMs);
  void Drop(const Key& key);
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
};

}  // namespace nbl
