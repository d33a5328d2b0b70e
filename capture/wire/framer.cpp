#include "capture/wire/framer.h"

#include <algorithm>
#include <utility>

namespace nbl {
namespace {

// A sequence jump larger than this is no gap but another stream (a port
// reused, a wrapped capture): the stream is hunted for anew.
constexpr int64_t kLargestGap = int64_t{64} * 1024 * 1024;
constexpr int64_t kExpiryEveryMs = 1000;
// The window of a receiver whose window scale is unknown (joined mid-way):
// more than any real receiver offers, far less than the sequence space.
constexpr uint32_t kUnknownWindow = uint32_t{16} << 20;

bool PlausibleStart(const uint8_t* p) {
  // NetBIOS session message, a length that holds at least the magic, and an
  // SMB magic: 0xFE (SMB2), 0xFD (transform), 0xFC (compression), 0xFF (SMB1).
  const uint32_t length = static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  return p[0] == 0x00 && length >= 4 && p[4] >= 0xFC && p[5] == 'S' && p[6] == 'M' && p[7] == 'B';
}

}  // namespace

size_t PduFramer::KeyHash::operator()(const Key& k) const {
  return HashAddresses(k.src, k.dst, uint64_t{k.srcPort} << 24 ^ uint64_t{k.dstPort} << 8);
}

uint64_t PduFramer::NeverAcknowledged() const {
  uint64_t n = counters_.neverAcknowledged;
  for (const auto& [key, flow] : flows_) n += flow.held.size();
  return n;
}

void PduFramer::Erase(std::unordered_map<Key, Flow, KeyHash>::iterator it) {
  counters_.neverAcknowledged += it->second.held.size();
  heldTotal_ -= it->second.heldBytes;
  recent_[0].flow = recent_[1].flow = nullptr;
  ages_.erase(it->second.age);
  flows_.erase(it);
}

void PduFramer::Drop(const Key& key) {
  auto it = flows_.find(key);
  if (it != flows_.end()) Erase(it);
}

void PduFramer::Expire(int64_t nowMs) {
  if (nowMs - lastExpiryMs_ < kExpiryEveryMs) return;
  lastExpiryMs_ = nowMs;
  while (!ages_.empty()) {
    auto it = flows_.find(ages_.front());
    if (it == flows_.end() || nowMs - it->second.lastMs < settings_.idleMs) break;
    ++counters_.flowsExpired;
    Erase(it);
  }
}

PduFramer::Flow* PduFramer::Find(const Key& key) {
  if (recent_[0].flow != nullptr && recent_[0].key == key) return recent_[0].flow;
  if (recent_[1].flow != nullptr && recent_[1].key == key) return recent_[1].flow;
  auto it = flows_.find(key);
  return it == flows_.end() ? nullptr : &it->second;
}

PduFramer::Flow* PduFramer::FlowFor(const Key& key, const TcpSegment& seg, int64_t nowMs) {
  Flow* known = nullptr;
  if (recent_[0].flow != nullptr && recent_[0].key == key) {
    known = recent_[0].flow;
  } else if (recent_[1].flow != nullptr && recent_[1].key == key) {
    std::swap(recent_[0], recent_[1]);
    known = recent_[0].flow;
  } else if (auto it = flows_.find(key); it != flows_.end()) {
    known = &it->second;
    recent_[1] = recent_[0];
    recent_[0] = {key, known};
  }
  if (known != nullptr) {
    ages_.splice(ages_.end(), ages_, known->age);
    known->lastMs = nowMs;
    return known;
  }
  if (settings_.maxFlows == 0) return nullptr;
  while (flows_.size() >= settings_.maxFlows && !ages_.empty()) {
    ++counters_.flowsEvicted;
    Erase(flows_.find(ages_.front()));
  }
  const auto slot = flows_.try_emplace(key).first;
  Flow& f = slot->second;
  f.self = &slot->first;
  recent_[1] = recent_[0];
  recent_[0] = {key, &f};
  f.age = ages_.insert(ages_.end(), key);
  f.lastMs = nowMs;
  // Without its SYN the stream is joined mid-way: its framing must be found.
  f.synSeen = (seg.flags & kTcpSyn) != 0;
  f.state = f.synSeen ? State::kHeader : State::kHunt;
  f.nextSeq = f.synSeen ? seg.seq + 1 : seg.seq;
  f.sentEnd = f.nextSeq;
  if (f.synSeen) f.synScale = seg.windowScale;
  return &f;
}

void PduFramer::End(const Key& key, bool reset) {
  if (endSink_) endSink_(ConnectionEnd{key.src, key.dst, key.srcPort, key.dstPort, reset});
}

bool PduFramer::Reset(const Key& key, const TcpSegment& seg) {
  // The receiver takes a RST only at a sequence number within its window
  // (else anyone could end a connection blindly).
  if (const Flow* own = Find(key); own != nullptr && own->peerKnown) {
    const int64_t off = static_cast<int32_t>(seg.seq - own->peerAck);
    if (off < 0 || off > static_cast<int64_t>(own->peerWindow)) {
      ++counters_.resetsIgnored;
      return false;
    }
  }
  Drop(key);
  Drop(Key{key.dst, key.src, key.dstPort, key.srcPort});
  End(key, true);
  return true;
}

void PduFramer::Acknowledge(const Key& receiverKey, const TcpSegment& seg, const Sink& sink) {
  Flow* r = Find(receiverKey);
  if (r == nullptr) return;
  const uint32_t ack = seg.ack;
  if (r->peerKnown && static_cast<int32_t>(ack - r->peerAck) < 0) return;  // an old one
  if (static_cast<int32_t>(ack - r->sentEnd) > 0) {
    // Bytes never seen sent: a forged acknowledgement, or the capture lost
    // them (the next acknowledgement covers what follows).
    ++counters_.acksIgnored;
    return;
  }
  // The acknowledging end's window, scaled as both SYNs agreed; unknown
  // without them, then bounded as no real receiver exceeds.
  uint32_t window = kUnknownWindow;
  if ((seg.flags & kTcpSyn) != 0) {
    window = seg.window;
  } else if (r->synScale != -2) {
    // Scaled only when both SYNs were seen; the receiver's is checked first, without a look-up.
    const Flow* self =
        Find(Key{receiverKey.dst, receiverKey.src, receiverKey.dstPort, receiverKey.srcPort});
    if (self != nullptr && self->synScale != -2) {
      const int shift = self->synScale >= 0 && r->synScale >= 0 ? self->synScale : 0;
      window = static_cast<uint32_t>(seg.window) << shift;
    }
  }
  r->peerKnown = true;
  r->peerAck = ack;
  r->peerWindow = window;
  if (!r->accepted) {
    if (r->synSeen) {
      r->accepted = static_cast<int32_t>(ack - r->nextSeq) > 0;
    } else {
      // Joined mid-way: the stream starts at the earliest held segment the
      // receiver took, whatever came first in the capture.
      bool found = false;
      uint32_t first = 0;
      for (const Held& h : r->held) {
        const int64_t before = static_cast<int32_t>(ack - h.seq);
        if (before > 0 && before < kLargestGap &&
            (!found || static_cast<int32_t>(h.seq - first) < 0)) {
          first = h.seq;
          found = true;
        }
      }
      if (found) {
        r->nextSeq = first;
        std::sort(r->held.begin(), r->held.end(), [first](const Held& a, const Held& b) {
          return static_cast<uint32_t>(a.seq - first) < static_cast<uint32_t>(b.seq - first);
        });
      }
      r->accepted = found || static_cast<int32_t>(ack - r->nextSeq) > 0;
    }
  }
  if (!r->held.empty()) Drain(receiverKey, *r, sink);
}

void PduFramer::Hold(Flow& f, uint32_t start, const TcpSegment& seg, bool fin, int64_t stampUs) {
  const size_t n = seg.payload.size();
  if (f.heldBytes + n > settings_.heldBytesPerFlow || heldTotal_ + n > settings_.heldBytesTotal) {
    ++counters_.neverAcknowledged;
    return;
  }
  ++counters_.held;
  Held h;
  h.seq = start;
  h.wire = seg.payloadLength;
  h.fin = fin;
  h.stampUs = stampUs;
  h.bytes.assign(seg.payload.data(), seg.payload.data() + n);
  const uint32_t base = f.nextSeq;
  auto at = std::upper_bound(f.held.begin(), f.held.end(), start - base,
                             [base](uint32_t off, const Held& x) { return off < x.seq - base; });
  f.held.insert(at, std::move(h));
  f.heldBytes += n;
  heldTotal_ += n;
}

void PduFramer::Drain(const Key& key, Flow& f, const Sink& sink) {
  if (!f.accepted) return;
  size_t taken = 0;
  bool fin = false;
  for (; taken < f.held.size(); ++taken) {
    Held& h = f.held[taken];
    const int64_t ahead = static_cast<int32_t>(h.seq - f.nextSeq);
    if (ahead > 0 && static_cast<int32_t>(f.peerAck - h.seq) < 0) break;
    releasing_ = &key;
    releasingUs_ = h.stampUs;
    Take(f, h.seq, h.wire, ByteView(h.bytes.data(), h.bytes.size()), sink);
    releasing_ = nullptr;
    fin = fin || (h.fin && f.nextSeq == h.seq + h.wire);
  }
  // What lies beyond the window now known (held before the receiver spoke)
  // is what the receiver dropped; in stream order, it is at the back.
  size_t kept = f.held.size();
  while (kept > taken && static_cast<int32_t>(f.held[kept - 1].seq - f.peerAck) >
                             static_cast<int64_t>(f.peerWindow)) {
    --kept;
    ++counters_.outsideWindow;
  }
  for (size_t i = 0; i < f.held.size(); ++i) {
    if (i >= taken && i < kept) continue;
    f.heldBytes -= f.held[i].bytes.size();
    heldTotal_ -= f.held[i].bytes.size();
  }
  f.held.erase(f.held.begin() + static_cast<std::ptrdiff_t>(kept), f.held.end());
  f.held.erase(f.held.begin(), f.held.begin() + static_cast<std::ptrdiff_t>(taken));
  if (fin || (f.closing && f.held.empty())) {
    Drop(key);  // f is gone
    End(key, false);
  }
}

void PduFramer::Segment(const TcpSegment& seg, int64_t nowMs, const Sink& sink, bool toServer,
                        int64_t stampUs) {
  Expire(nowMs);
  const Key key{seg.src, seg.dst, seg.srcPort, seg.dstPort};
  const bool follow = settings_.followReceiver;
  // A sum of the pseudo-header alone is taken: local and virtual senders
  // leave the sum to hardware, and the receiving stack's GRO writes one into
  // every segment it merged, beside whole sums on the same flow.
  if (toServer && follow && CheckTcpChecksum(seg) == TcpChecksum::kBad) {
    ++counters_.badChecksums;
    return;
  }
  if ((seg.flags & kTcpRst) != 0) {
    Reset(key, seg);
    return;
  }
  if (follow && (seg.flags & kTcpAck) != 0)
    Acknowledge(Key{seg.dst, seg.src, seg.dstPort, seg.srcPort}, seg, sink);
  const bool fin = (seg.flags & kTcpFin) != 0;
  const bool syn = (seg.flags & kTcpSyn) != 0;
  if (seg.payloadLength == 0 && !syn) {
    if (!fin) return;
    Flow* f = Find(key);
    if (f != nullptr && follow && !f->held.empty()) {
      f->closing = true;  // ends once what it waits behind is read
      return;
    }
    // Followed, a FIN counts only at its place in the stream.
    if (f != nullptr && follow && seg.seq != f->nextSeq) {
      ++counters_.resetsIgnored;
      return;
    }
    Drop(key);
    End(key, false);
    return;
  }
  Flow* f = FlowFor(key, seg, nowMs);
  if (f == nullptr) return;
  const uint32_t start = syn ? seg.seq + 1 : seg.seq;
  if (syn) {
    f->synScale = seg.windowScale;
    if (f->nextSeq != start) {  // a new connection on the same ports
      f->nextSeq = start;
      f->sentEnd = start;
      f->synSeen = true;
      f->accepted = false;
      f->state = State::kHeader;
      f->headerHave = 0;
      f->spans = false;
    }
  }
  if (!follow) {
    Take(*f, start, seg.payloadLength, seg.payload, sink);
    if (fin) {
      Drop(key);
      End(key, false);
    }
    return;
  }
  if (f->peerKnown &&
      static_cast<int32_t>(start - f->peerAck) > static_cast<int64_t>(f->peerWindow)) {
    ++counters_.outsideWindow;  // the receiver drops it
    return;
  }
  const uint32_t end = start + seg.payloadLength;
  if (static_cast<int32_t>(end - f->sentEnd) > 0) f->sentEnd = end;
  if (seg.payloadLength == 0) return;
  const int64_t ahead = static_cast<int32_t>(start - f->nextSeq);
  const bool received =
      f->accepted && (ahead <= 0 || static_cast<int32_t>(f->peerAck - start) >= 0);
  if (!received || !f->held.empty()) {
    Hold(*f, start, seg, fin, stampUs);
    Drain(key, *f, sink);
    return;
  }
  Take(*f, start, seg.payloadLength, seg.payload, sink);
  if (fin) {
    Drop(key);
    End(key, false);
  }
}

void PduFramer::Take(Flow& f, uint32_t start, uint64_t wire, ByteView bytes, const Sink& sink) {
  const size_t captured = bytes.size();
  uint64_t front = 0;  // bytes at the segment's start that were read before
  const int64_t d = static_cast<int32_t>(start - f.nextSeq);
  if (d < 0) {
    front = static_cast<uint64_t>(-d);
    if (front >= wire) {
      ++counters_.retransmitted;
      return;
    }
  } else if (d > kLargestGap) {
    counters_.gapBytes += static_cast<uint64_t>(d);
    if (f.state == State::kBody || (f.state == State::kHeader && f.headerHave > 0))
      ++counters_.lostPdus;
    f.state = State::kHunt;
  } else if (d > 0) {
    Gap(f, static_cast<uint64_t>(d), sink);
  }
  if (front < captured) Feed(f, bytes.data() + front, captured - front, sink);
  const uint64_t seen = std::max<uint64_t>(front, captured);
  if (wire > seen) Gap(f, wire - seen, sink);  // cut by the snapshot length
  f.nextSeq = start + static_cast<uint32_t>(wire);
}

void PduFramer::Hunt(Flow& f, const uint8_t*& p, size_t& n) {
  size_t i = 0;
  while (i + 8 <= n && !PlausibleStart(p + i)) ++i;
  if (i + 8 > n) {
    counters_.gapBytes += n;
    n = 0;
    return;
  }
  counters_.gapBytes += i;
  ++counters_.resyncs;
  p += i;
  n -= i;
  f.state = State::kHeader;
  f.headerHave = 0;
}

void PduFramer::Emit(Flow& f, bool partial, const Sink& sink) {
  Pdu pdu;
  pdu.bytes = ByteView(f.keep.data(), f.keep.size());
  pdu.length = f.pduLength;
  pdu.partial = partial;
  Count(f, pdu, sink);
}

void PduFramer::EmitView(Flow& f, ByteView bytes, const Sink& sink) {
  Pdu pdu;
  pdu.bytes = bytes;
  pdu.length = f.pduLength;
  Count(f, pdu, sink);
}

void PduFramer::Count(Flow& f, const Pdu& pdu, const Sink& sink) {
  ++counters_.pdus;
  if (f.spans) ++counters_.spanning;
  if (f.keepTarget < f.pduLength) ++counters_.cut;
  f.spans = false;
  const Flow* peer = Find(Key{f.self->dst, f.self->src, f.self->dstPort, f.self->srcPort});
  const bool peerSpoke = peer != nullptr && peer->spoke;
  f.spoke = true;
  if (releasing_ == nullptr) {
    Pdu own = pdu;
    own.handshakeSeen = f.synSeen;
    own.peerSpoke = peerSpoke;
    sink(own);
    return;
  }
  Pdu held = pdu;
  held.handshakeSeen = f.synSeen;
  held.peerSpoke = peerSpoke;
  held.held = true;
  held.src = releasing_->src;
  held.dst = releasing_->dst;
  held.srcPort = releasing_->srcPort;
  held.dstPort = releasing_->dstPort;
  held.stampUs = releasingUs_;
  sink(held);
}

void PduFramer::Feed(Flow& f, const uint8_t* p, size_t n, const Sink& sink) {
  if (f.state == State::kBody || (f.state == State::kHeader && f.headerHave > 0)) f.spans = true;
  while (n > 0) {
    switch (f.state) {
      case State::kHunt:
        Hunt(f, p, n);
        break;
      case State::kHeader: {
        size_t take = std::min(n, sizeof f.header - f.headerHave);
        std::copy(p, p + take, f.header + f.headerHave);
        f.headerHave += take;
        p += take;
        n -= take;
        if (f.headerHave < sizeof f.header) break;
        f.headerHave = 0;
        const uint32_t length =
            static_cast<uint32_t>(f.header[1]) << 16 | f.header[2] << 8 | f.header[3];
        if (f.header[0] == 0x85 && length == 0) break;  // keep-alive
        if (f.header[0] != 0x00 || length < 4) {
          f.state = State::kHunt;  // not a session message: the framing is lost
          break;
        }
        f.pduLength = length;
        f.keepTarget = std::min<size_t>(length, settings_.keepBytes);
        f.keep.clear();
        f.state = State::kBody;
        break;
      }
      case State::kBody: {
        if (f.keep.empty() && n >= f.keepTarget) {
          // The kept part lies whole in this segment: read it in place.
          EmitView(f, ByteView(p, f.keepTarget), sink);
          p += f.keepTarget;
          n -= f.keepTarget;
          f.skipLeft = f.pduLength - f.keepTarget;
          f.state = f.skipLeft > 0 ? State::kSkip : State::kHeader;
          break;
        }
        size_t take = std::min(n, f.keepTarget - f.keep.size());
        f.keep.insert(f.keep.end(), p, p + take);
        p += take;
        n -= take;
        if (f.keep.size() < f.keepTarget) break;
        Emit(f, false, sink);
        f.spans = false;
        f.skipLeft = f.pduLength - f.keepTarget;
        f.state = f.skipLeft > 0 ? State::kSkip : State::kHeader;
        break;
      }
      case State::kSkip: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, f.skipLeft));
        f.skipLeft -= take;
        p += take;
        n -= take;
        if (f.skipLeft == 0) f.state = State::kHeader;
        break;
      }
    }
  }
}

void PduFramer::Gap(Flow& f, uint64_t n, const Sink& sink) {
  counters_.gapBytes += n;
  switch (f.state) {
    case State::kHunt:
      return;
    case State::kHeader:
      // Where the next PDU starts is unknown now.
      if (f.headerHave > 0) ++counters_.lostPdus;
      f.headerHave = 0;
      f.state = State::kHunt;
      return;
    case State::kBody: {
      // The PDU's length is known: hand on what was read and skip the rest
      // by count, so the framing survives bytes lost inside a PDU.
      const uint64_t rest = f.pduLength - f.keep.size();
      if (!f.keep.empty()) {
        Emit(f, true, sink);
      } else {
        ++counters_.lostPdus;
      }
      f.spans = false;
      if (n <= rest) {
        f.skipLeft = rest - n;
        f.state = f.skipLeft > 0 ? State::kSkip : State::kHeader;
        return;
      }
      f.state = State::kHunt;
      return;
    }
    case State::kSkip:
      if (n <= f.skipLeft) {
        f.skipLeft -= n;
        if (f.skipLeft == 0) f.state = State::kHeader;
        return;
      }
      f.state = State::kHunt;
      return;
  }
}

}  // namespace nbl
