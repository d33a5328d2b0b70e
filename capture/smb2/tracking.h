// The tracking state of the SMB2 layer: the client directory and the users
// learned from the wire, the access-information table of tree connections,
// and what they are filled from. Handlers of this layer and the ones above
// take this record, not the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "capture/output/diag.h"
#include "capture/smb2/accessinfo.h"
#include "capture/smb2/directory.h"
#include "capture/smb2/namecache.h"
#include "capture/smb2/wireidentity.h"
#include "platform/fileserver.h"

namespace nbl {

inline constexpr size_t kMostUnnamedRemembered = 4096;

struct Tracking {
  Tracking(Diag& d, NameCache& n) : diag(d), names(n) {}
  Tracking(const Tracking&) = delete;
  Tracking& operator=(const Tracking&) = delete;

  Diag& diag;
  NameCache& names;              // host names of client addresses
  FileServer* server = nullptr;  // the server's lists; set before the first frame
  ClientDirectory directory;
  WireIdentities wireIds;  // users of sessions, from their SESSION_SETUP exchange
  AccessInfoTable accessInfo;
  // The last session the directory did not know, already asked for.
  uint64_t lastUnknownSession = 0;
  std::u16string lastUnknownClient;
  uint64_t rowsWithoutUser = 0;              // rows written with nobody's name
  std::set<std::u16string> unnamedSessions;  // named in the error log for it (bounded)
  uint64_t pathsNotCaptured = 0;  // TREE_CONNECT requests whose path lay beyond the captured bytes
  uint64_t treeConnectsRefused = 0;  // TREE_CONNECT requests the server refused: no rows
  // Trees let go: their connection ended (FIN or RST) without a disconnect,
  // the idlest of a full table, and TREE_CONNECTs that were never answered
  // (of both); trees not followed at all, the table being full of busy ones.
  uint64_t treesEndedWithConnection = 0;
  uint64_t treesLetGoForRoom = 0;
  uint64_t treeConnectsUnanswered = 0;
  uint64_t treesNotFollowed = 0;
};

}  // namespace nbl
