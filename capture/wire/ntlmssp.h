// Who a client says it is when it signs in: the security blob of an SMB2
// SESSION_SETUP request, read for an NTLMSSP AUTHENTICATE message and the
// user, domain and workstation names it carries in the clear. The blob is one
// of
//   - a GSS-API initial token (DER [APPLICATION 0], tag 0x60) with the SPNEGO
//     mechanism and a negTokenInit whose mechToken holds the message,
//   - a bare SPNEGO negTokenInit (0xA0) or negTokenResp (0xA1) whose
//     mechToken / responseToken holds it (the usual form of the third leg),
//   - a raw NTLMSSP message ("NTLMSSP\0").
// Kerberos and any other mechanism carry no names in the clear: they give
// none. Every DER length and every NTLMSSP length and offset is hostile: each
// element must lie inside the one around it, and each name inside the message.
// The DER walk has a fixed shape (no recursion), so its nesting is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/wire/byteview.h"

namespace nbl {

// NTLMSSP NegotiateFlags that decide how the names are read.
inline constexpr uint32_t kNtlmNegotiateUnicode = 0x00000001;
inline constexpr uint32_t kNtlmNegotiateAnonymous = 0x00000800;
// The longest name kept (units); longer names are cut to it.
inline constexpr size_t kNtlmNameUnits = 256;
// Elements read in one DER sequence before the walk gives up.
inline constexpr size_t kMostDerElements = 16;

enum class BlobKind {
  kAuthenticate,  // an NTLMSSP AUTHENTICATE message: the names are set
  kOtherNtlm,     // an NTLMSSP NEGOTIATE or CHALLENGE message: no names
  kNotNtlm,       // Kerberos, another mechanism, no token, an empty blob
  kMalformed,     // a length or offset that lies, or a message type unknown
};

struct NtlmIdentity {
  std::u16string user, domain, workstation;  // control characters read as '?'
  uint32_t flags = 0;                        // NegotiateFlags of the message
  bool anonymous = false;                    // empty user, or the anonymous flag
};

// Reads a whole security blob (every byte of it captured); *out is set only
// for kAuthenticate.
BlobKind DecodeSecurityBlob(ByteView blob, NtlmIdentity* out);

// Reads an NTLMSSP message that starts at the first byte of msg. Names are
// UTF-16LE when the message negotiates Unicode, else OEM bytes, of which only
// ASCII is taken as it is (the client's OEM code page is not known here: other
// bytes read as '?').
BlobKind DecodeNtlmssp(ByteView msg, NtlmIdentity* out);

}  // namespace nbl
