/*
 * Decides which end of a segment is the server and fills a FrameValues with both ends and their
 * texts. SetEndpoints returns early when fv already holds texts for the same ends. Otherwise it
 * forms the texts in an EndpointMemo, reusing the address texts when only the ports changed, and
 * copies them into fv.
 */
#include "capture/wire/endpoints.h"

namespace nbl {
bool IsServer(const IpAddress& a, const IpAddress* servers, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (servers[i] == a) return true;
  return false;
}

namespace {

void FormPort(U16* out, uint16_t port) {
  U16 digits[5];
  size_t k = 0;
  do {
    // Digits come out least significant first and are reversed below. 445 gives 5, 4, 4, then
    // "445"; the do-while still gives "0" for port zero.
    digits[k++] = static_cast<U16>(u'0' + port % 10);
    port = static_cast<uint16_t>(port / 10);
  } while (port != 0);
  size_t n = 0;
  while (k > 0) out[n++] = digits[--k];
  out[n] = 0;
}

}  // namespace

void SetEndpoints(FrameValues& fv, const IpAddress& src, const IpAddress& dst, uint16_t srcPort,
                  uint16_t dstPort, const IpAddress* servers, size_t count, EndpointMemo* memo) {
  const bool srcServer = IsServer(src, servers, count);
  const bool dstServer = IsServer(dst, servers, count);
  // The addresses decide when exactly one end is a server. When both or neither are, a source port
  // of 445 marks a response.
  fv.response = srcServer != dstServer ? srcServer : srcPort == kSmbPort;
  const IpAddress& sv = fv.response ? src : dst;
  const IpAddress& cl = fv.response ? dst : src;
  const uint16_t svPort = fv.response ? srcPort : dstPort;
  const uint16_t clPort = fv.response ? dstPort : srcPort;
  fv.server = sv;
  fv.client = cl;
  fv.serverPort = svPort;
  fv.clientPort = clPort;
  FrameValues::TextEnds& ends = fv.textEnds;
  if (ends.valid && ends.server == sv && ends.client == cl && ends.serverPort == svPort &&
      ends.clientPort == clPort)
    return;  // the texts are these ends' already
  // The texts are formed into the memo where its ends differ, then copied.
  EndpointMemo single;
  // Without a caller's memo, a fresh local one is used; it is never valid, so every text is formed
  // anew.
  EndpointMemo& m = memo != nullptr ? *memo : single;
  // Address texts are kept when both addresses match. A connection whose client port changed
  // formats only the ports again.
  if (!m.valid || m.server != sv || m.client != cl) {
    FormatIpAddress(sv, m.SV_IP, kAddrTextCap);
    FormatIpAddress(cl, m.CL_IP, kAddrTextCap);
    m.server = sv;
    m.client = cl;
    m.valid = false;  // the ports are formed anew below
  }
  if (!m.valid || m.serverPort != svPort || m.clientPort != clPort) {
    FormPort(m.SV_Port, svPort);
    FormPort(m.CL_Port, clPort);
    m.serverPort = svPort;
    m.clientPort = clPort;
    m.valid = true;
  }
  U16CopyText(fv.SV_IP, m.SV_IP, kAddrTextCap);
  U16CopyText(fv.CL_IP, m.CL_IP, kAddrTextCap);
  U16CopyText(fv.SV_Port, m.SV_Port, kPortTextCap);
  U16CopyText(fv.CL_Port, m.CL_Port, kPortTextCap);
  // Records which ends the texts now belong to, so the next call with the same ends returns early.
  ends.valid = true;
  ends.server = sv;
  ends.client = cl;
  ends.serverPort = svPort;
  ends.clientPort = clPort;
}

EndText AddressText(const IpAddress& a) {
  EndText t;
  FormatIpAddress(a, t.text, kAddrTextCap);
  return t;
}

EndText PortText(uint16_t port) {
  EndText t;
  FormPort(t.text, port);
  return t;
}

}  // namespace nbl
