// The SMB messages of one NetBIOS PDU: what kind of PDU it is (SMB2, an SMB3
// transform header, a compressed message, SMB1), and for SMB2 the chain of
// compounded messages that NextCommand links. The walk checks every link: 8-byte
// aligned, strictly forward, inside the PDU, at most kMostChained messages. A
// related message (SMB2_FLAGS_RELATED_OPERATIONS) inherits the SessionId and
// TreeId of the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "capture/wire/byteview.h"
#include "capture/wire/framer.h"
#include "capture/wire/smb2msg.h"

namespace nbl {

inline constexpr size_t kMostChained = 64;
inline constexpr uint32_t kSmb2FlagResponse = 0x1;
inline constexpr uint32_t kSmb2FlagRelated = 0x4;

enum class PduKind { kSmb2, kEncrypted, kCompressed, kSmb1, kOther };

PduKind KindOf(const Pdu& pdu);

// The session of an SMB3 transform header (offset 44); 0 when not captured.
uint64_t TransformSessionId(const Pdu& pdu);

struct ChainCounters {
  uint64_t messages = 0;   // SMB2 messages handed on
  uint64_t compounds = 0;  // PDUs that held more than one
  uint64_t badLinks = 0;  // NextCommand values that broke the rules (the rest of the chain is left)
  uint64_t truncated = 0;  // messages whose header was not captured whole
};

// Hands each SMB2 message of the PDU to fn in chain order. A message whose
// 64-byte header lies beyond the kept bytes is counted and ends the walk.
void WalkSmb2Chain(const Pdu& pdu, ChainCounters* counters,
                   const std::function<void(const Smb2Message&)>& fn);

}  // namespace nbl
