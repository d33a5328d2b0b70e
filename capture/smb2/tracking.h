// The tracking state of the SMB2 layer: the server's session list as a
// table, the access-information table of tree connections, the users learned
// from the wire, and what they are filled from. Handlers of this layer and
// the ones above take this record, not the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "capture/output/diag.h"
#include "capture/smb2/accessinfo.h"
#include "capture/smb2/fixedtable.h"
#include "capture/smb2/namecache.h"
#include "capture/smb2/session.h"
#include "capture/smb2/wireidentity.h"
#include "capture/wire/framevalues.h"
#include "platform/fileserver.h"

namespace nbl {

// What the session table holds: how many records the last refresh filled and
// from which list, so that an unchanged list is not copied again. A resolved
// host name replaces one record's client name until the next refresh; that
// one record is put back rather than the whole list copied anew.
struct SessionTableState {
  int32_t filled = 0;
  uint64_t generation = UINT64_MAX;    // no list yet
  int32_t renamed = -1;                // the record whose client name was replaced
  U16 renamedCname[kTextUnits] = {0};  // its client name as the server gave it
  bool dirty = false;                  // more than one record changed: copy the list anew
  bool hitCapacity = false;            // the list did not fit; its messages repeat at every refresh
};

struct Tracking {
  Tracking(Diag& d, FrameValues& f, NameCache& n) : diag(d), frame(f), names(n) {}
  Tracking(const Tracking&) = delete;
  Tracking& operator=(const Tracking&) = delete;

  Diag& diag;
  FrameValues& frame;            // the frame being handled
  NameCache& names;              // host names of client addresses
  FileServer* server = nullptr;  // the server's lists; set before the first frame
  FixedTable<NBL_SmbSession_ST> sessions;
  SessionTableState sessionState;
  AccessInfoTable accessInfo;
  WireIdentities wireIds;         // users of sessions, from their SESSION_SETUP exchange
  uint64_t pathsNotCaptured = 0;  // TREE_CONNECT requests whose path lay beyond the captured bytes
};

}  // namespace nbl
