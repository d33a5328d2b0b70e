// Which end of a TCP segment is the file server, and the texts of both ends
// as the rows show them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/wire/framevalues.h"
#include "capture/wire/link.h"

namespace nbl {

inline constexpr uint16_t kSmbPort = 445;

// The ends of the last segment with payload, and their texts: the segments
// of a conversation come in runs, and formatting both addresses and ports of
// every segment again was a twentieth of a replay's time.
inline constexpr size_t kPortTextCap = 8;  // "65535" and its terminator, with room

struct EndpointMemo {
  bool valid = false;
  IpAddress server, client;
  uint16_t serverPort = 0, clientPort = 0;
  U16 SV_IP[kAddrTextCap] = {0};
  U16 CL_IP[kAddrTextCap] = {0};
  U16 SV_Port[kPortTextCap] = {0};
  U16 CL_Port[kPortTextCap] = {0};
};

// Whether a is one of the server's addresses.
bool IsServer(const IpAddress& a, const IpAddress* servers, size_t count);

// Server to client when the source is one of the server's addresses and the
// destination is not; client to server the other way round. Where the
// addresses do not tell (both ends on the server itself, or a capture from
// another machine), the port does: a segment from port 445 is a response.
// Fills fv.response and the address and port texts of both sides (IPv4 in
// dotted form, IPv6 in RFC 5952 form).
// The address texts come from memo where its ends are the segment's.
void SetEndpoints(FrameValues& fv, const IpAddress& src, const IpAddress& dst, uint16_t srcPort,
                  uint16_t dstPort, const IpAddress* servers, size_t count,
                  EndpointMemo* memo = nullptr);
inline void SetEndpoints(FrameValues& fv, const TcpSegment& seg, const IpAddress* servers,
                         size_t count, EndpointMemo* memo = nullptr) {
  SetEndpoints(fv, seg.src, seg.dst, seg.srcPort, seg.dstPort, servers, count, memo);
}

// An address or a port as the rows and traces show it.
struct EndText {
  U16 text[kAddrTextCap];
};
EndText AddressText(const IpAddress& a);
EndText PortText(uint16_t port);

}  // namespace nbl
