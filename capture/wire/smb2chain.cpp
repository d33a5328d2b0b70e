#include "capture/wire/smb2chain.h"

namespace nbl {
namespace {

// 0xFE 'S' 'M' 'B', as a little-endian word.
constexpr uint32_t kSmb2Magic =
    0xFEu | uint32_t{'S'} << 8 | uint32_t{'M'} << 16 | uint32_t{'B'} << 24;

}  // namespace

PduKind KindOf(const Pdu& pdu) {
  auto b0 = pdu.bytes.U8(0);
  const uint8_t smb[3] = {'S', 'M', 'B'};
  if (!b0 || !pdu.bytes.Equals(1, smb, 3)) return PduKind::kOther;
  switch (*b0) {
    case 0xFE:
      return PduKind::kSmb2;
    case 0xFD:
      return PduKind::kEncrypted;
    case 0xFC:
      return PduKind::kCompressed;
    case 0xFF:
      return PduKind::kSmb1;
    default:
      return PduKind::kOther;
  }
}

uint64_t TransformSessionId(const Pdu& pdu) {
  return pdu.bytes.LE64(44).value_or(0);
}

void WalkSmb2Chain(const Pdu& pdu, ChainCounters* c,
                   const std::function<void(const Smb2Message&)>& fn) {
  size_t off = 0;
  uint64_t sessionId = 0;
  uint32_t treeId = 0;
  for (size_t n = 0; n < kMostChained; ++n) {
    const auto header = pdu.bytes.Header<kSmb2HeaderSize>(off);
    if (!header) {
      ++c->truncated;
      return;
    }
    if (header->LE32<0>() != kSmb2Magic) {
      ++c->badLinks;
      return;
    }
    const uint32_t next = header->LE32<20>();
    const uint32_t flags = header->LE32<16>();
    const uint64_t end = next != 0 ? off + static_cast<uint64_t>(next) : pdu.length;
    const bool badNext =
        next != 0 && (next % 8 != 0 || next < kSmb2HeaderSize || end >= pdu.length);
    const uint64_t stop = badNext ? pdu.length : end;
    Smb2Message msg(pdu.bytes.Sub(off, static_cast<size_t>(stop - off)), 0,
                    static_cast<uint32_t>(stop - off - kSmb2HeaderSize));
    if (n > 0 && (flags & kSmb2FlagRelated) != 0) msg.Inherit(sessionId, treeId);
    const Smb2Header h = msg.Header();
    sessionId = h.SessionId;
    treeId = h.TreeId;
    ++c->messages;
    if (n == 1) ++c->compounds;
    fn(msg);
    if (next == 0) return;
    if (badNext) {
      ++c->badLinks;
      return;
    }
    off = static_cast<size_t>(end);
  }
  ++c->badLinks;  // longer than any real chain
}

}  // namespace nbl
