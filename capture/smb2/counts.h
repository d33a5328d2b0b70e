// The tracking layer's counters, listed for the end-of-run report and the
// replay's summary (capture/wire/counts.h).
#pragma once

#include "capture/smb2/tracking.h"
#include "capture/wire/counts.h"

namespace nbl {

// Trees that ended without a disconnect, and trees never followed.
CountLine TreeCounts(const Tracking& t);
// Users learned from the sessions' sign-ins, and the sign-ins that gave none.
CountLine WireIdentityCounts(const WireIdentities& ids);
// Rows written with nobody's name: neither the server's list nor the wire
// knew the session.
CountLine UserCounts(const Tracking& t);
// The server's lists taken, each with its failures and the length of its last
// take; none where no list was ever taken (a recorded list, the replay's). A
// failed take puts the line into the error log too.
CountLines ServerListCounts(FileServer* server);

}  // namespace nbl
