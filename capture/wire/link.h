// Link, network and transport headers down to a TCP segment: Ethernet with
// 802.1Q / 802.1ad tags, Linux cooked captures (SLL, SLL2), raw IP and BSD
// loopback; IPv4 (options honoured) and IPv6 (extension headers walked,
// bounded). IP fragments are put back together when a reassembler is given,
// else non-first ones are left out. Every read stays within the captured
// bytes; the payload's length on the wire comes from the IP header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capture/wire/byteview.h"

namespace nbl {

// Link types as capture files and adapters name them (LINKTYPE_* values).
enum : int {
  kLinkNull = 0,        // BSD loopback: 4-byte address family in host order
  kLinkEn10Mb = 1,      // Ethernet
  kLinkRaw = 101,       // raw IPv4 or IPv6 (also DLT_RAW 12 and 14 on some systems)
  kLinkLoop = 108,      // OpenBSD loopback: address family in network order
  kLinkLinuxSll = 113,  // Linux cooked capture
  kLinkLinuxSll2 = 276,
};

struct IpAddress {
  uint8_t family = 0;  // 4 or 6; 0 for none
  uint8_t bytes[16] = {};
  // Compared on every frame (flows, the server's side): as whole words.
  bool operator==(const IpAddress& o) const {
    if (family != o.family) return false;
    if (family == 4) {
      uint32_t a, b;
      std::memcpy(&a, bytes, 4);
      std::memcpy(&b, o.bytes, 4);
      return a == b;
    }
    uint64_t a[2], b[2];
    std::memcpy(a, bytes, 16);
    std::memcpy(b, o.bytes, 16);
    return a[0] == b[0] && a[1] == b[1];
  }
  // An order for the tables keyed by address: family, then the bytes.
  bool operator<(const IpAddress& o) const {
    if (family != o.family) return family < o.family;
    return std::memcmp(bytes, o.bytes, family == 4 ? 4 : 16) < 0;
  }
};

// A hash of two addresses and a seed (ports, protocol, ids), eight bytes at a
// time: the flow and fragment tables look one up for every frame.
inline size_t HashAddresses(const IpAddress& a, const IpAddress& b, uint64_t seed) {
  uint64_t words[4];
  std::memcpy(&words[0], a.bytes, 8);
  std::memcpy(&words[1], a.bytes + 8, 8);
  std::memcpy(&words[2], b.bytes, 8);
  std::memcpy(&words[3], b.bytes + 8, 8);
  uint64_t h = seed ^ a.family;
  for (uint64_t w : words) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

enum TcpFlags : uint8_t { kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpAck = 0x10 };

enum class TcpChecksum {
  kGood,
  kBad,
  kNotCaptured,  // part of the segment was cut by the snapshot length
  // The sum of the pseudo-header alone: the sender's stack left the sum to
  // hardware that a local or virtual interface does not have.
  kLeftToHardware,
};

struct TcpSegment {
  IpAddress src;
  IpAddress dst;
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;         // meaningful with kTcpAck
  uint16_t window = 0;      // as sent, before any scaling
  int8_t windowScale = -1;  // the SYN's window scale option, -1 when absent
  uint8_t flags = 0;
  size_t payloadOffset = 0;    // in the frame, or in the datagram made whole
  uint32_t payloadLength = 0;  // on the wire, as the IP header says
  // The captured part of the payload (at most payloadLength bytes).
  ByteView payload;
  // The TCP header and the captured payload, and the IP's pseudo-header sum
  // (addresses, protocol, TCP length), for the checksum.
  ByteView tcp;
  uint32_t pseudoSum = 0;
};

TcpChecksum CheckTcpChecksum(const TcpSegment& seg);

enum class LinkResult {
  kTcp,         // a TCP segment
  kTruncated,   // the headers themselves were not captured
  kNotIp,       // another network protocol (ARP, ...)
  kNotTcp,      // IP but not TCP
  kFragment,    // an IP fragment that gave no segment: held, or (unreassembled) non-first
  kBadHeader,   // a header that contradicts itself
  kUnknownLink  // a link type this decoder does not read
};

class IpReassembler;

// The TCP segment of a frame. Fragments are left as they are: a first
// fragment gives the TCP header and the payload it holds, a later one
// kFragment.
LinkResult DecodeTcpSegment(const ByteView& frame, int linkType, TcpSegment* out);
// The same, with the IP fragments of TCP put back together by frags at
// capture time nowMs (fragments of other protocols are kNotTcp). A fragment
// that completes its datagram gives the datagram's segment, whose views point
// into frags and stay valid until its next call; any other gives kFragment.
// A frame that is no fragment costs one compare more (whether a pending
// datagram's time is up).
LinkResult DecodeTcpSegment(const ByteView& frame, int linkType, TcpSegment* out,
                            IpReassembler* frags, int64_t nowMs);

// RFC 5952 text of an IPv6 address, dotted text of an IPv4 one, into out
// (cap units with the terminator; 46 suffice). Returns the units written.
size_t FormatIpAddress(const IpAddress& a, char16_t* out, size_t cap);

}  // namespace nbl
