#include "capture/wire/smb2msg.h"

namespace nbl {

Smb2Header Smb2Message::ReadHeader() const {
  Smb2Header h;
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
