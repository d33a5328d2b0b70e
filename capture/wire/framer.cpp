#include "capture/wire/framer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nbl {
namespace {

// A sequence jump larger than this is no gap but another stream (a port
// reused, a wrapped capture): the stream is hunted for anew.
constexpr int64_t kLargestGap = int64_t{64} * 1024 * 1024;
constexpr int64_t kExpiryEveryMs = 1000;

bool PlausibleStart(const uint8_t* p) {
  // NetBIOS session message, a length that holds at least the magic, and an
  // SMB magic: 0xFE (SMB2), 0xFD (transform), 0xFC (compression), 0xFF (SMB1).
  const uint32_t length = static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  return p[0] == 0x00 && length >= 4 && p[4] >= 0xFC && p[5] == 'S' && p[6] == 'M' && p[7] == 'B';
}

}  // namespace

size_t PduFramer::KeyHash::operator()(const Key& k) const {
  // Eight bytes at a time: every frame looks its flow up.
  uint64_t words[4];
  std::memcpy(&words[0], k.src.bytes, 8);
  std::memcpy(&words[1], k.src.bytes + 8, 8);
  std::memcpy(&words[2], k.dst.bytes, 8);
  std::memcpy(&words[3], k.dst.bytes + 8, 8);
  uint64_t h = uint64_t{k.srcPort} << 24 ^ uint64_t { k.dstPort } << 8 ^ k.src.family;
  for (uint64_t w : words) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

void PduFramer::Drop(const Key& key) {
  auto it = flows_.find(key);
  if (it == flows_.end()) return;
  recent_[0].flow = recent_[1].flow = nullptr;
  ages_.erase(it->second.age);
  flows_.erase(it);
}

void PduFramer::Expire(int64_t nowMs) {
  if (nowMs - lastExpiryMs_ < kExpiryEveryMs) return;
  lastExpiryMs_ = nowMs;
  while (!ages_.empty()) {
    auto it = flows_.find(ages_.front());
    if (it == flows_.end() || nowMs - it->second.lastMs < settings_.idleMs) break;
    ++counters_.flowsExpired;
    recent_[0].flow = recent_[1].flow = nullptr;
    ages_.pop_front();
    flows_.erase(it);
  }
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
    recent_[0].flow = recent_[1].flow = nullptr;
    flows_.erase(ages_.front());
    ages_.pop_front();
  }
  Flow& f = flows_[key];
  recent_[1] = recent_[0];
  recent_[0] = {key, &f};
  f.age = ages_.insert(ages_.end(), key);
  f.lastMs = nowMs;
  // Without its SYN the stream is joined mid-way: its framing must be found.
  f.state = (seg.flags & kTcpSyn) != 0 ? State::kHeader : State::kHunt;
  f.nextSeq = (seg.flags & kTcpSyn) != 0 ? seg.seq + 1 : seg.seq;
  return &f;
}

void PduFramer::Segment(const TcpSegment& seg, int64_t nowMs, const Sink& sink) {
  Expire(nowMs);
  const Key key{seg.src, seg.dst, seg.srcPort, seg.dstPort};
  const bool ends = (seg.flags & (kTcpFin | kTcpRst)) != 0;
  const bool syn = (seg.flags & kTcpSyn) != 0;
  if (seg.payloadLength == 0 && !syn) {
    if (ends) Drop(key);
    return;
  }
  Flow* f = FlowFor(key, seg, nowMs);
  if (f == nullptr) return;
  const uint32_t start = syn ? seg.seq + 1 : seg.seq;
  if (syn && f->nextSeq != start) {  // a new connection on the same ports
    f->nextSeq = start;
    f->state = State::kHeader;
    f->headerHave = 0;
    f->spans = false;
  }
  const uint64_t wire = seg.payloadLength;
  const size_t captured = seg.payload.size();
  uint64_t front = 0;  // bytes at the segment's start that were read before
  const int64_t d = static_cast<int32_t>(start - f->nextSeq);
  if (d < 0) {
    front = static_cast<uint64_t>(-d);
    if (front >= wire) {
      ++counters_.retransmitted;
      if (ends) Drop(key);
      return;
    }
  } else if (d > kLargestGap) {
    counters_.gapBytes += static_cast<uint64_t>(d);
    if (f->state == State::kBody || (f->state == State::kHeader && f->headerHave > 0))
      ++counters_.lostPdus;
    f->state = State::kHunt;
  } else if (d > 0) {
    Gap(*f, static_cast<uint64_t>(d), sink);
  }
  if (front < captured) {
    const uint8_t* p = seg.payload.data() + front;
    Feed(*f, p, captured - front, sink);
  }
  const uint64_t seen = std::max<uint64_t>(front, captured);
  if (wire > seen) Gap(*f, wire - seen, sink);  // cut by the snapshot length
  f->nextSeq = start + static_cast<uint32_t>(wire);
  if (ends) Drop(key);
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
  sink(pdu);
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
        if (length == 0) break;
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
