// Who a client is, asked when its row is released: its session's user from
// the client directory (the server's list, else the wire), and the host name
// of its address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/smb2/directory.h"
#include "capture/smb2/tracking.h"

namespace nbl {

inline constexpr size_t kClientNameUnits = 32;  // 31 characters and a terminator

// The directory takes the server's latest session list in.
void RefreshDirectory(Tracking& t, int64_t nowMs);

// A message of a session: a session the directory does not know makes the
// server's lists be taken anew (asked for, never waited for).
void NoteSession(Tracking& t, std::u16string_view clientIp, uint64_t sessionId);

// The columns a row takes from its session at release.
struct RowIdentity {
  SessionIdentity session;
  std::u16string clientName;  // the address's host name, else the wire's workstation
};

// The identity of a row of this session captured at frameMs, at capture time
// nowMs, into out (its texts' storage reused); false while the server's list
// may still tell (force: answer now), out then holding nothing of use.
// A row that nobody can name is counted and its session named once in the
// error log.
bool IdentifyRow(Tracking& t, std::u16string_view clientIp, uint64_t sessionId, int64_t frameMs,
                 int64_t nowMs, bool force, RowIdentity& out);

}  // namespace nbl
