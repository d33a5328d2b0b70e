#include "capture/wire/smb2msg.h"

namespace nbl {

Smb2Header Smb2Message::ReadHeader() const {
  Smb2Header h;
  // A whole header (nearly every message) is read with one check; a cut one
  // field by field, what is missing as 0.
  if (const auto whole = frame_.Header<48>(hdr_)) {
    h.Status = whole->LE32<8>();
    h.Command = whole->LE16<12>();
    h.Flags = whole->LE32<16>();
    h.MessageId = whole->LE64<24>();
    h.ProcessId = whole->LE32<32>();
    h.TreeId = whole->LE32<36>();
    h.SessionId = whole->LE64<40>();
    return h;
  }
  h.Status = frame_.LE32(hdr_ + 8).value_or(0);
  h.Command = frame_.LE16(hdr_ + 12).value_or(0);
  h.Flags = frame_.LE32(hdr_ + 16).value_or(0);
  h.MessageId = frame_.LE64(hdr_ + 24).value_or(0);
  h.ProcessId = frame_.LE32(hdr_ + 32).value_or(0);
  h.TreeId = frame_.LE32(hdr_ + 36).value_or(0);
  h.SessionId = frame_.LE64(hdr_ + 40).value_or(0);
  return h;
}

}  // namespace nbl
