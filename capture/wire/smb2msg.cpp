#include "capture/wire/smb2msg.h"

namespace nbl {
Smb2Header Smb2Message::ReadHeader() const {
  Smb2Header h;
  h.Command = Command();
  h.ProcessId = frame_.LE32(hdr_ + 32).value_or(0);
  h.TreeId = frame_.LE32(hdr_ + 36).value_or(0);
  h.SessionId = frame_.LE64(hdr_ + 40).value_or(0);
  return h;
}

}  // namespace nbl
