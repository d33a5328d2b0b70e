#include "capture/wire/reassembly.h"

#include <cstring>
#include <iterator>

namespace nbl {
namespace {

constexpr uint32_t kMostIpBytes = 65535;
constexpr uint32_t kLeastIpv4Header = 20;

// A datagram of the largest size sent at IPv6's minimum MTU (1280 bytes: 1232
// of data after the fixed and Fragment headers) must fit in the default
// number of fragments.
static_assert(ReassemblySettings{}.maxFragments * 1232 >= kMostIpBytes);

}  // namespace

size_t IpReassembler::KeyHash::operator()(const Key& k) const {
  return HashAddresses(k.src, k.dst, uint64_t{k.id} << 16 ^ uint64_t{k.protocol} << 8);
}

IpReassembler::IpReassembler(ReassemblySettings settings) : settings_(settings) {
  if (settings_.maxDatagrams == 0) settings_.maxDatagrams = 1;
  if (settings_.maxFragments == 0) settings_.maxFragments = 1;
}

void IpReassembler::NoteExpiry() {
  if (ages_.empty()) {
    nextExpiryMs_ = INT64_MAX;
    return;
  }
  const int64_t first = ages_.front().firstMs;
  nextExpiryMs_ = first > INT64_MAX - settings_.timeoutMs ? INT64_MAX : first + settings_.timeoutMs;
}

void IpReassembler::Release(Datagram& d) {
  counters_.bytesHeld -= d.data.size() + d.header.size();
  std::vector<uint8_t>().swap(d.data);
  std::vector<uint8_t>().swap(d.header);
  std::vector<Piece>().swap(d.pieces);
}

void IpReassembler::Remove(Age it) {
  Release(*it);
  if (!it->dead) --live_;
  index_.erase(it->key);
  ages_.erase(it);
  NoteExpiry();
}

void IpReassembler::Kill(Datagram& d, uint64_t* reason) {
  ++*reason;
  auto found = index_.find(d.key);
  if (found != index_.end()) Remove(found->second);
}

ByteView IpReassembler::Fail(Datagram& d, uint64_t* reason) {
  Kill(d, reason);
  return ByteView();
}

void IpReassembler::Expire(int64_t nowMs) {
  while (!ages_.empty() && nowMs - ages_.front().firstMs >= settings_.timeoutMs) {
    if (!ages_.front().dead) ++counters_.timedOut;
    Remove(ages_.begin());
  }
  NoteExpiry();
}

IpReassembler::Datagram& IpReassembler::Begin(const Key& key, uint8_t family, int64_t nowMs) {
  while (ages_.size() >= settings_.maxDatagrams) {
    if (!ages_.front().dead) ++counters_.evicted;
    Remove(ages_.begin());
  }
  ++counters_.datagrams;
  ++live_;
  Datagram& d = ages_.emplace_back();
  d.key = key;
  d.family = family;
  d.firstMs = nowMs;
  index_.emplace(key, std::prev(ages_.end()));
  NoteExpiry();
  return d;
}

bool IpReassembler::MakeRoom(const Datagram& keep, size_t bytes) {
  while (counters_.bytesHeld + bytes > settings_.maxBytes) {
    auto victim = ages_.begin();
    if (victim != ages_.end() && &*victim == &keep) ++victim;
    if (victim == ages_.end()) return false;
    if (!victim->dead) ++counters_.evicted;
    Remove(victim);
  }
  return true;
}

// Overlaps are resolved as Linux does since 4.19 for IPv4 and IPv6 alike (and
// RFC 5722 asks for IPv6): a fragment that lies wholly within a run of
// fragments already held (the same offset and length among them) is a
// duplicate and ignored, its bytes not compared, the first copy kept; any
// other overlap drops the whole datagram, and fragments of the same key that
// come later begin a new one. Runs are Linux's: a fragment that begins where
// the highest one held ends joins that one's run; any other begins a run of
// its own. Judged otherwise than the host judges them, crafted overlaps would
// show the audit another stream than the server read.
IpReassembler::Fit IpReassembler::Place(const Datagram& d, uint32_t offset, uint32_t end,
                                        size_t* at, bool* runStart) {
  const size_t n = d.pieces.size();
  if (n == 0 || d.pieces.back().end < end) {
    if (n > 0 && offset < d.pieces.back().end) return Fit::kOverlap;
    *at = n;
    *runStart = n == 0 || offset != d.pieces.back().end;
    return Fit::kNew;
  }
  size_t i = 0;
  while (i < n) {
    const uint32_t runOffset = d.pieces[i].offset;
    size_t j = i + 1;
    while (j < n && !d.pieces[j].runStart) ++j;
    const uint32_t runEnd = d.pieces[j - 1].end;
    if (end <= runOffset) break;
    if (offset < runEnd) {
      return offset >= runOffset && end <= runEnd ? Fit::kDuplicate : Fit::kOverlap;
    }
    i = j;
  }
  *at = i;
  *runStart = true;
  return Fit::kNew;
}

ByteView IpReassembler::Add(const IpFragment& f, int64_t nowMs) {
  ++counters_.fragments;
  if (Due(nowMs)) Expire(nowMs);
  Key key;
  key.src = f.src;
  key.dst = f.dst;
  key.id = f.id;
  key.protocol = f.protocol;
  auto found = index_.find(key);
  Datagram& d = found != index_.end() ? *found->second : Begin(key, f.family, nowMs);
  if (d.dead) return ByteView();
  if (f.data.size() < f.length) {
    // The host had these bytes, the capture has not: the datagram cannot be
    // made whole here. Its other fragments are absorbed until its time is up.
    ++counters_.cut;
    Release(d);
    d.dead = true;
    --live_;
    return ByteView();
  }

  // The checks and their order are the host's (Linux): each failure drops the
  // whole datagram.
  const uint32_t offset = f.offset;
  uint32_t end = offset + f.length;
  if (end > (f.family == 6 ? kMostIpBytes : kMostIpBytes - kLeastIpv4Header))
    return Fail(d, &counters_.tooLarge);
  if (!f.more) {
    // The last fragment fixes the length; one that disagrees is corrupt.
    if (end < d.length || (d.lastIn && end != d.length)) return Fail(d, &counters_.malformed);
    d.lastIn = true;
    d.length = end;
  } else {
    if ((end & 7) != 0) {
      // IPv6 requires whole 8-byte units; Linux cuts an IPv4 fragment down to them.
      if (f.family == 6) return Fail(d, &counters_.malformed);
      end &= ~7u;
    }
    if (end > d.length) {
      if (d.lastIn) return Fail(d, &counters_.malformed);
      d.length = end;
    }
  }
  if (end <= offset) return Fail(d, &counters_.malformed);

  size_t at = 0;
  bool runStart = true;
  switch (Place(d, offset, end, &at, &runStart)) {
    case Fit::kOverlap:
      return Fail(d, &counters_.overlaps);
    case Fit::kDuplicate:
      ++counters_.duplicates;
      return ByteView();
    case Fit::kNew:
      break;
  }
  if (d.pieces.size() >= settings_.maxFragments) return Fail(d, &counters_.tooManyFragments);

  const size_t grow =
      (end > d.data.size() ? end - d.data.size() : 0) + (offset == 0 ? f.header.size() : 0);
  if (!MakeRoom(d, grow)) return Fail(d, &counters_.evicted);
  if (end > d.data.size()) {
    counters_.bytesHeld += end - d.data.size();
    d.data.resize(end);
  }
  std::memcpy(d.data.data() + offset, f.data.data(), end - offset);
  if (offset == 0) {
    d.header.assign(f.header.data(), f.header.data() + f.header.size());
    counters_.bytesHeld += d.header.size();
    d.nextHeaderAt = f.nextHeaderAt;
    d.nextHeader = f.nextHeader;
    d.firstIn = true;
  }
  d.pieces.insert(d.pieces.begin() + static_cast<std::ptrdiff_t>(at), Piece{offset, end, runStart});
  d.meat += end - offset;
  // Without overlaps, as many bytes as the length cover it all.
  if (d.firstIn && d.lastIn && d.meat == d.length) return Whole(d);
  return ByteView();
}

ByteView IpReassembler::Whole(Datagram& d) {
  const size_t h = d.header.size();
  if (h < (d.family == 4 ? kLeastIpv4Header : 40u) || d.data.size() != d.length ||
      (d.family == 6 && d.nextHeaderAt >= h))
    return Fail(d, &counters_.malformed);
  // IPv4 counts its header in the total length; IPv6 counts the extension
  // headers before the Fragment header in the payload length.
  const size_t counted = d.family == 4 ? h + d.length : h - 40 + d.length;
  if (counted > kMostIpBytes) return Fail(d, &counters_.tooLarge);
  whole_.resize(h + d.length);
  std::memcpy(whole_.data(), d.header.data(), h);
  std::memcpy(whole_.data() + h, d.data.data(), d.length);
  if (d.family == 4) {
    whole_[2] = static_cast<uint8_t>(counted >> 8);
    whole_[3] = static_cast<uint8_t>(counted);
    whole_[6] = whole_[7] = 0;  // no longer a fragment (the header sum is left stale: unread)
  } else {
    whole_[4] = static_cast<uint8_t>(counted >> 8);
    whole_[5] = static_cast<uint8_t>(counted);
    whole_[d.nextHeaderAt] = d.nextHeader;  // the Fragment header is gone
  }
  ++counters_.reassembled;
  Remove(index_.find(d.key)->second);
  return ByteView(whole_.data(), whole_.size());
}

}  // namespace nbl
