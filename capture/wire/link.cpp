#include "capture/wire/link.h"

#include <cstring>

#include "capture/wire/reassembly.h"

namespace nbl {
namespace {

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;
constexpr int kMostVlanTags = 4;
constexpr int kMostIpv6Extensions = 8;
constexpr uint8_t kProtoTcp = 6;

// Where fragments go when they are put back together: the reassembler and
// the capture time. Null when fragments are left as they are, and for a
// datagram already made whole.
struct Fragments {
  IpReassembler* table;
  int64_t nowMs;
};

// The ones' complement sum of the bytes as 16-bit big-endian words, unfolded.
uint32_t SumWords(const uint8_t* p, size_t n, uint32_t sum) {
  for (; n >= 2; p += 2, n -= 2) sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
  if (n == 1) sum += static_cast<uint32_t>(p[0] << 8);
  return sum;
}

uint16_t Fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// The same sum over a whole segment, eight bytes at a time: the ones'
// complement sum does not depend on byte order (RFC 1071), so the words are
// added as the machine holds them and the result is turned at the end.
// Every segment to the server is summed: byte pairs cost a fifth of a replay.
uint16_t SumSegment(const uint8_t* p, size_t n) {
  uint64_t acc = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    acc += (w & 0xFFFFFFFFu) + (w >> 32);
  }
  for (; n >= 2; p += 2, n -= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    acc += w;
  }
  if (n == 1) {
    uint16_t w = 0;
    std::memcpy(&w, p, 1);
    acc += w;
  }
  uint16_t folded = Fold(acc);
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  if (first == 1) folded = static_cast<uint16_t>(folded << 8 | folded >> 8);  // little-endian
  return folded;
}

uint32_t PseudoSum(const TcpSegment& s, uint32_t tcpLength) {
  const size_t n = s.src.family == 4 ? 4 : 16;
  uint32_t sum = SumWords(s.src.bytes, n, 0);
  sum = SumWords(s.dst.bytes, n, sum);
  return sum + kProtoTcp + (tcpLength >> 16) + (tcpLength & 0xFFFF);
}

// The window scale option of a SYN, or -1.
int8_t WindowScale(const ByteView& options) {
  for (size_t i = 0; i < options.size();) {
    const uint8_t kind = *options.U8(i);
    if (kind == 0) break;
    if (kind == 1) {
      ++i;
      continue;
    }
    auto len = options.U8(i + 1);
    if (!len || *len < 2) break;
    if (kind == 3 && *len == 3) {
      auto shift = options.U8(i + 2);
      if (!shift) break;
      return static_cast<int8_t>(*shift > 14 ? 14 : *shift);
    }
    i += *len;
  }
  return -1;
}

LinkResult DecodeTcp(const ByteView& f, size_t at, uint32_t ipPayloadLength, TcpSegment* out) {
  // Ports to window; the checksum and urgent pointer are not needed here.
  const auto h = f.Header<16>(at);
  if (!h) return LinkResult::kTruncated;
  const uint8_t flags = h->U8<13>();
  const uint32_t tcpLen = (h->U8<12>() >> 4) * 4u;
  if (tcpLen < 20 || tcpLen > ipPayloadLength) return LinkResult::kBadHeader;
  out->srcPort = h->BE16<0>();
  out->dstPort = h->BE16<2>();
  out->seq = h->BE32<4>();
  out->ack = h->BE32<8>();
  out->window = h->BE16<14>();
  out->flags = flags;
  if ((flags & kTcpSyn) != 0) out->windowScale = WindowScale(f.Sub(at + 20, tcpLen - 20));
  out->tcp = f.Sub(at, ipPayloadLength);
  out->pseudoSum = PseudoSum(*out, ipPayloadLength);
  out->payloadOffset = at + tcpLen;
  out->payloadLength = ipPayloadLength - tcpLen;
  size_t captured = out->payloadOffset <= f.size() ? f.size() - out->payloadOffset : 0;
  if (captured > out->payloadLength) captured = out->payloadLength;  // Ethernet padding
  out->payload = f.Sub(out->payloadOffset, captured);
  return LinkResult::kTcp;
}

LinkResult DecodeIpv4(const ByteView& f, size_t at, TcpSegment* out, const Fragments* frags);
LinkResult DecodeIpv6(const ByteView& f, size_t at, TcpSegment* out, const Fragments* frags);

// A fragment into the reassembler; the segment of the datagram it completes.
LinkResult Reassemble(const Fragments& frags, const IpFragment& fragment, TcpSegment* out) {
  const ByteView whole = frags.table->Add(fragment, frags.nowMs);
  if (whole.size() == 0) return LinkResult::kFragment;
  return fragment.family == 4 ? DecodeIpv4(whole, 0, out, nullptr)
                              : DecodeIpv6(whole, 0, out, nullptr);
}

LinkResult DecodeIpv4(const ByteView& f, size_t at, TcpSegment* out, const Fragments* frags) {
  const auto h = f.Header<20>(at);
  if (!h) return LinkResult::kTruncated;
  const uint8_t verIhl = h->U8<0>();
  const uint16_t total = h->BE16<2>();
  const uint16_t frag = h->BE16<6>();
  const uint8_t proto = h->U8<9>();
  const uint32_t ihl = (verIhl & 0x0Fu) * 4u;
  if ((verIhl >> 4) != 4 || ihl < 20 || total < ihl) return LinkResult::kBadHeader;
  if ((frag & 0x3FFFu) != 0) {  // more fragments, or an offset: a fragment
    if (frags == nullptr) {
      // Left as they are: the first fragment gives the TCP header it holds.
      if ((frag & 0x1FFFu) != 0) return LinkResult::kFragment;
    } else {
      if (proto != kProtoTcp) return LinkResult::kNotTcp;
      IpFragment piece;
      piece.family = 4;
      piece.protocol = proto;
      piece.id = h->BE16<4>();
      piece.src.family = piece.dst.family = 4;
      h->Copy<12, 4>(piece.src.bytes);
      h->Copy<16, 4>(piece.dst.bytes);
      piece.offset = (frag & 0x1FFFu) * 8u;
      piece.length = total - ihl;
      piece.more = (frag & 0x2000u) != 0;
      piece.data = f.Sub(at + ihl, piece.length);
      piece.header = f.Sub(at, ihl);  // short only when the data is cut as well
      return Reassemble(*frags, piece, out);
    }
  }
  if (proto != kProtoTcp) return LinkResult::kNotTcp;
  out->src.family = out->dst.family = 4;
  h->Copy<12, 4>(out->src.bytes);
  h->Copy<16, 4>(out->dst.bytes);
  return DecodeTcp(f, at + ihl, total - ihl, out);
}

LinkResult DecodeIpv6(const ByteView& f, size_t at, TcpSegment* out, const Fragments* frags) {
  const auto h = f.Header<40>(at);
  if (!h) return LinkResult::kTruncated;
  if ((h->U8<0>() >> 4) != 6) return LinkResult::kBadHeader;
  out->src.family = out->dst.family = 6;
  h->Copy<8, 16>(out->src.bytes);
  h->Copy<24, 16>(out->dst.bytes);
  uint8_t header = h->U8<6>();
  size_t pos = at + 40;
  size_t namedAt = at + 6;       // the byte that named the header at pos
  uint32_t left = h->BE16<4>();  // bytes after the fixed header
  for (int i = 0; i < kMostIpv6Extensions; ++i) {
    if (header == kProtoTcp) return DecodeTcp(f, pos, left, out);
    uint32_t len = 0;
    switch (header) {
      case 0:     // hop-by-hop options
      case 43:    // routing
      case 60: {  // destination options
        auto n = f.U8(pos + 1);
        if (!n) return LinkResult::kTruncated;
        len = (*n + 1u) * 8u;
        break;
      }
      case 44: {  // fragment
        auto off = f.BE16(pos + 2);
        if (!off) return LinkResult::kTruncated;
        len = 8;
        // An offset, or more fragments to come; else an atomic fragment,
        // the whole datagram already.
        if ((*off & 0xFFF9u) == 0) break;
        if (frags == nullptr) {
          // Left as they are: the first fragment gives the TCP header it holds.
          if ((*off & 0xFFF8u) != 0) return LinkResult::kFragment;
          break;
        }
        auto id = f.BE32(pos + 4);
        if (!id) return LinkResult::kTruncated;
        if (left < 8) return LinkResult::kBadHeader;
        const uint8_t carried = *f.U8(pos);
        // What may lead to TCP: hop-by-hop, routing, destination options, AH.
        if (carried != kProtoTcp && carried != 0 && carried != 43 && carried != 60 && carried != 51)
          return LinkResult::kNotTcp;
        IpFragment piece;
        piece.family = 6;
        piece.id = *id;
        piece.src = out->src;
        piece.dst = out->dst;
        piece.offset = *off & 0xFFF8u;
        piece.length = left - 8;
        piece.more = (*off & 1u) != 0;
        piece.data = f.Sub(pos + 8, piece.length);
        piece.header = f.Sub(at, pos - at);
        piece.nextHeaderAt = namedAt - at;
        piece.nextHeader = carried;
        return Reassemble(*frags, piece, out);
      }
      case 51: {  // authentication header
        auto n = f.U8(pos + 1);
        if (!n) return LinkResult::kTruncated;
        len = (*n + 2u) * 4u;
        break;
      }
      default:
        return LinkResult::kNotTcp;  // ESP, no next header, or another protocol
    }
    auto nh = f.U8(pos);
    if (!nh) return LinkResult::kTruncated;
    if (len > left) return LinkResult::kBadHeader;
    header = *nh;
    namedAt = pos;
    pos += len;
    left -= len;
  }
  return LinkResult::kBadHeader;  // more extension headers than any real packet has
}

LinkResult DecodeByEthertype(const ByteView& f, size_t at, uint16_t type, TcpSegment* out,
                             const Fragments* frags) {
  if (type == kEtherIpv4) return DecodeIpv4(f, at, out, frags);
  if (type == kEtherIpv6) return DecodeIpv6(f, at, out, frags);
  return LinkResult::kNotIp;
}

LinkResult DecodeByVersion(const ByteView& f, size_t at, TcpSegment* out, const Fragments* frags) {
  auto ver = f.U8(at);
  if (!ver) return LinkResult::kTruncated;
  if ((*ver >> 4) == 4) return DecodeIpv4(f, at, out, frags);
  if ((*ver >> 4) == 6) return DecodeIpv6(f, at, out, frags);
  return LinkResult::kNotIp;
}

LinkResult DecodeLink(const ByteView& f, int linkType, TcpSegment* out, const Fragments* frags) {
  // Copied from an empty one: a temporary built on the stack (a block
  // clear, then wide loads of it) stalled every frame.
  static const TcpSegment kNone{};
  *out = kNone;
  switch (linkType) {
    case kLinkEn10Mb: {
      size_t at = 12;
      auto type = f.BE16(at);
      // 802.1Q, 802.1ad and the older QinQ tag: four bytes each.
      for (int i = 0; type && (*type == 0x8100 || *type == 0x88A8 || *type == 0x9100); ++i) {
        if (i == kMostVlanTags) return LinkResult::kBadHeader;
        at += 4;
        type = f.BE16(at);
      }
      if (!type) return LinkResult::kTruncated;
      return DecodeByEthertype(f, at + 2, *type, out, frags);
    }
    case kLinkLinuxSll: {
      auto type = f.BE16(14);
      if (!type) return LinkResult::kTruncated;
      return DecodeByEthertype(f, 16, *type, out, frags);
    }
    case kLinkLinuxSll2: {
      auto type = f.BE16(0);
      if (!type) return LinkResult::kTruncated;
      return DecodeByEthertype(f, 20, *type, out, frags);
    }
    case kLinkRaw:
    case 12:
    case 14:
      return DecodeByVersion(f, 0, out, frags);
    case kLinkNull:
    case kLinkLoop:
      // The family is in the writer's byte order; the version nibble tells as well.
      return DecodeByVersion(f, 4, out, frags);
    default:
      return LinkResult::kUnknownLink;
  }
}

}  // namespace

TcpChecksum CheckTcpChecksum(const TcpSegment& seg) {
  // The payload is the tail of the TCP bytes: whole payload, whole segment.
  if (seg.tcp.size() < 20 || seg.payload.size() != seg.payloadLength)
    return TcpChecksum::kNotCaptured;
  const uint16_t sum = Fold(uint64_t{SumSegment(seg.tcp.data(), seg.tcp.size())} + seg.pseudoSum);
  if (sum == 0xFFFF) return TcpChecksum::kGood;
  const uint16_t stored = static_cast<uint16_t>(seg.tcp.data()[16] << 8 | seg.tcp.data()[17]);
  if (stored == Fold(seg.pseudoSum) || stored == static_cast<uint16_t>(~Fold(seg.pseudoSum)))
    return TcpChecksum::kLeftToHardware;
  return TcpChecksum::kBad;
}

LinkResult DecodeTcpSegment(const ByteView& f, int linkType, TcpSegment* out) {
  return DecodeLink(f, linkType, out, nullptr);
}

LinkResult DecodeTcpSegment(const ByteView& f, int linkType, TcpSegment* out, IpReassembler* frags,
                            int64_t nowMs) {
  if (frags == nullptr) return DecodeLink(f, linkType, out, nullptr);
  if (frags->Due(nowMs)) frags->Expire(nowMs);
  const Fragments into{frags, nowMs};
  return DecodeLink(f, linkType, out, &into);
}

size_t FormatIpAddress(const IpAddress& a, char16_t* out, size_t cap) {
  char text[64];
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < sizeof text) text[n++] = c;
  };
  auto hex = [&](unsigned v) {
    const char* digits = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        put(digits[d]);
        started = true;
      }
    }
  };
  auto dec = [&](unsigned v) {
    if (v >= 100) put(static_cast<char>('0' + v / 100));
    if (v >= 10) put(static_cast<char>('0' + v / 10 % 10));
    put(static_cast<char>('0' + v % 10));
  };
  if (a.family == 4) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) put('.');
      dec(a.bytes[i]);
    }
  } else if (a.family == 6) {
    unsigned w[8];
    for (size_t i = 0; i < 8; ++i)
      w[i] = static_cast<unsigned>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    // The longest run of two or more zero words becomes "::" (the first of equals).
    int best = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
      if (w[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && w[j] == 0) ++j;
      if (j - i > bestLen && j - i >= 2) {
        best = i;
        bestLen = j - i;
      }
      i = j;
    }
    // IPv4-mapped addresses keep their dotted tail.
    const bool mapped = best == 0 && bestLen == 5 && w[5] == 0xFFFF;
    for (int i = 0; i < 8; ++i) {
      if (i == best) {
        put(':');
        put(':');
        i += bestLen - 1;
        continue;
      }
      if (mapped && i == 6) {
        put(':');
        for (int k = 12; k < 16; ++k) {
          if (k > 12) put('.');
          dec(a.bytes[k]);
        }
        break;
      }
      if (i > 0 && !(best >= 0 && i == best + bestLen)) put(':');
      hex(w[i]);
    }
  }
  size_t units = n < cap ? n : (cap > 0 ? cap - 1 : 0);
  for (size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(text[i]);
  if (cap > 0) out[units] = 0;
  return units;
}

}  // namespace nbl
