#include "capture/wire/endpoints.h"

namespace nbl {
namespace {

bool IsServer(const IpAddress& a, const IpAddress* servers, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (servers[i] == a) return true;
  return false;
}

void FormPort(U16* out, uint16_t port) {
  U16 digits[5];
  size_t k = 0;
  do {
    digits[k++] = static_cast<U16>(u'0' + port % 10);
    port = static_cast<uint16_t>(port / 10);
  } while (port != 0);
  size_t n = 0;
  while (k > 0) out[n++] = digits[--k];
  out[n] = 0;
}

}  // namespace

void SetEndpoints(FrameValues& fv, const TcpSegment& seg, const IpAddress* servers, size_t count,
                  EndpointMemo* memo) {
  const bool srcServer = IsServer(seg.src, servers, count);
  const bool dstServer = IsServer(seg.dst, servers, count);
  fv.response = srcServer != dstServer ? srcServer : seg.srcPort == kSmbPort;
  const IpAddress& sv = fv.response ? seg.src : seg.dst;
  const IpAddress& cl = fv.response ? seg.dst : seg.src;
  const uint16_t svPort = fv.response ? seg.srcPort : seg.dstPort;
  const uint16_t clPort = fv.response ? seg.dstPort : seg.srcPort;
  const bool sameEnds = memo != nullptr && memo->valid && memo->server == sv && memo->client == cl;
  if (sameEnds && memo->serverPort == svPort && memo->clientPort == clPort) {
    U16CopyText(fv.SV_IP, memo->SV_IP, kAddrTextCap);
    U16CopyText(fv.CL_IP, memo->CL_IP, kAddrTextCap);
    U16CopyText(fv.SV_Port, memo->SV_Port, 8);
    U16CopyText(fv.CL_Port, memo->CL_Port, 8);
    return;
  }
  FormPort(fv.SV_Port, svPort);
  FormPort(fv.CL_Port, clPort);
  if (sameEnds) {
    U16CopyText(fv.SV_IP, memo->SV_IP, kAddrTextCap);
    U16CopyText(fv.CL_IP, memo->CL_IP, kAddrTextCap);
  } else {
    FormatIpAddress(sv, fv.SV_IP, kAddrTextCap);
    FormatIpAddress(cl, fv.CL_IP, kAddrTextCap);
  }
  if (memo == nullptr) return;
  memo->valid = true;
  memo->server = sv;
  memo->client = cl;
  memo->serverPort = svPort;
  memo->clientPort = clPort;
  U16CopyText(memo->SV_IP, fv.SV_IP, kAddrTextCap);
  U16CopyText(memo->CL_IP, fv.CL_IP, kAddrTextCap);
  U16CopyText(memo->SV_Port, fv.SV_Port, 8);
  U16CopyText(memo->CL_Port, fv.CL_Port, 8);
}

}  // namespace nbl
