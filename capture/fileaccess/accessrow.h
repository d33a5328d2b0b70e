// The Access row of a CREATE or SET_INFO request: the access kind, the
// relabelling against the previous row, the row itself and the last-row record.
#pragma once

#include <cstdint>
#include <string>

#include "capture/fileaccess/fileaccess.h"
#include "capture/output/rowsink.h"
#include "capture/smb2/accessinfo.h"
#include "capture/smb2/clients.h"

namespace nbl {

// What a file row needs of its tree's entry, taken when the request is seen.
struct RowTree {
  uint32_t ProcessId = 0;
  uint32_t TreeId = 0;
  uint64_t SessionId = 0;
  int32_t ShareType = 0;
  IpAddress SV_IP, CL_IP;
  uint16_t SV_Port = 0, CL_Port = 0;
  std::u16string ShareName;  // empty when unknown
  std::u16string SharePath;
  // The ends' texts as rows show them; empty until formed (the request's
  // frame has them already, see EndTextOf).
  std::u16string SV_Text, CL_Text;
};
// The tree's fields from its entry; the ends' texts are the caller's to set.
void TakeTree(RowTree& to, const NBL_AccessInfo_ST& from);
// The text of one of the tree's ends: text, formed from address the first time.
std::u16string_view EndTextOf(std::u16string& text, const IpAddress& address);

// One request's row as it was when the request was seen: its tree, the
// request name, the command and the frame's time. The names of the client and
// its user are given at the row's release.
struct FileRowJob {
  RowTree tree;
  std::u16string name;  // the request name, whole
  uint16_t command;
  int64_t sec;
  int32_t usec;
  uint64_t open;  // the open in FileAccess::opens the request belongs to; 0 for none
  uint64_t messageId;
  bool answered;          // the server's final answer was seen
  bool interim;           // an interim answer (STATUS_PENDING) was seen
  uint32_t ntStatus;      // the final answer's status
  uint32_t createAction;  // a successful CREATE's CreateAction
  bool climbs;            // the name climbs above the share's root: the server refuses it
};

// The access kind of a request from what is known of it, in this order: a
// name above the share's root (Denied); a refused request (NotFind where the name does not exist,
// else Denied); a rename; the disk's kind where the share is known (diskStatus), the wire's where
// the disk no longer shows the file; the wire's where the share is not known. open may be null.
int32_t DecideAccessKind(const FileRowJob& job, bool shareKnown, int32_t diskStatus,
                         const WireOpen* open);

// The statuses that say the name does not exist.
bool IsNotFoundStatus(uint32_t ntStatus);

// Looks at the file, relabels against the last row, hands the row, named as
// id says, to out and remembers it as the last row.
void WriteAccessRow(FileAccess& fa, FileRowJob& job, const RowIdentity& id, RowSink& out);

}  // namespace nbl
