// Ethernet, IPv4 and TCP: the addresses and ports of a frame, where its SMB2
// message starts, and which way it goes. Each step is separate so that the
// loop head can trace between them; none reads beyond the captured bytes.
#pragma once

#include <cstdint>

#include "capture/wire/framevalues.h"

namespace nbl {

inline constexpr size_t kEthernetLen = 14;
inline constexpr size_t kNetbiosLen = 4;

struct IpTcpEnds {
  uint8_t src[4] = {0, 0, 0, 0};
  uint8_t dst[4] = {0, 0, 0, 0};
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
};

// The IPv4 header length into fv.ihl, then the addresses and ports. False
// when the frame is too short to hold them.
bool DecodeEnds(FrameValues& fv, IpTcpEnds* ends);

// The TCP header is as long as its data offset says (32 bytes with the
// timestamps Linux and macOS clients send); the SMB2 header starts after it
// and the NetBIOS header. False when the offset is below 5 words or the frame
// is shorter on the wire than a whole SMB2 header.
bool LocateSmb2(FrameValues& fv);

// Server to client when the source is the server's address; fills the
// address and port texts of both sides.
void SetDirection(FrameValues& fv, const IpTcpEnds& ends, const uint8_t server[4]);

enum class Smb2Signature { kSmb2, kSmb1, kOther };
Smb2Signature ReadSignature(const FrameValues& fv);

}  // namespace nbl
