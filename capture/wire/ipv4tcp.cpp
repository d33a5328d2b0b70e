#include "capture/wire/ipv4tcp.h"

namespace nbl {
namespace {

constexpr uint8_t kSmb2Id[4] = {0xFE, 'S', 'M', 'B'};
constexpr uint8_t kSmb1Id[4] = {0xFF, 'S', 'M', 'B'};

// Appends the decimal digits of v at out[*n].
void PutDecimal(U16* out, size_t* n, unsigned v) {
  U16 digits[10];
  size_t k = 0;
  do {
    digits[k++] = static_cast<U16>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (k > 0) out[(*n)++] = digits[--k];
}

// "%d.%d.%d.%d" of the four bytes.
void FormAddress(U16* out, const uint8_t* a) {
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out[n++] = u'.';
    PutDecimal(out, &n, a[i]);
  }
  out[n] = 0;
}

void FormPort(U16* out, uint16_t port) {
  size_t n = 0;
  PutDecimal(out, &n, port);
  out[n] = 0;
}

}  // namespace

bool DecodeEnds(FrameValues& fv, IpTcpEnds* ends) {
  const ByteView& f = fv.frame;
  auto ver = f.U8(kEthernetLen);
  if (!ver) return false;
  fv.ihl = (*ver & 0x0Fu) * 4u;
  size_t tcp = kEthernetLen + fv.ihl;
  auto srcPort = f.BE16(tcp);
  auto dstPort = f.BE16(tcp + 2);
  if (!f.Has(26, 8) || !srcPort || !dstPort) return false;
  for (size_t i = 0; i < 4; ++i) {
    ends->src[i] = *f.U8(26 + i);
    ends->dst[i] = *f.U8(30 + i);
  }
  ends->srcPort = *srcPort;
  ends->dstPort = *dstPort;
  return true;
}

bool LocateSmb2(FrameValues& fv) {
  auto dataOffset = fv.frame.U8(kEthernetLen + fv.ihl + 12);
  if (!dataOffset) return false;
  fv.tcpLen = (*dataOffset >> 4) * 4u;
  if (fv.tcpLen < 20) return false;
  size_t minimum = kEthernetLen + fv.ihl + fv.tcpLen + kNetbiosLen + 64;
  if (fv.wireLen < minimum) return false;
  fv.smb2Offset = kEthernetLen + fv.ihl + fv.tcpLen + kNetbiosLen;
  fv.bodyLength = fv.wireLen - static_cast<uint32_t>(minimum);
  return true;
}

void SetDirection(FrameValues& fv, const IpTcpEnds& e, const uint8_t server[4]) {
  fv.response = e.src[0] == server[0] && e.src[1] == server[1] && e.src[2] == server[2] &&
                e.src[3] == server[3];
  const uint8_t* sv = fv.response ? e.src : e.dst;
  const uint8_t* cl = fv.response ? e.dst : e.src;
  FormAddress(fv.SV_IP, sv);
  FormPort(fv.SV_Port, fv.response ? e.srcPort : e.dstPort);
  FormAddress(fv.CL_IP, cl);
  FormPort(fv.CL_Port, fv.response ? e.dstPort : e.srcPort);
}

Smb2Signature ReadSignature(const FrameValues& fv) {
  if (fv.frame.Equals(fv.smb2Offset, kSmb2Id, 4)) return Smb2Signature::kSmb2;
  if (fv.frame.Equals(fv.smb2Offset, kSmb1Id, 4)) return Smb2Signature::kSmb1;
  return Smb2Signature::kOther;
}

}  // namespace nbl
