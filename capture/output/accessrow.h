// One row of the access log as a record with typed columns. Handlers fill it;
// sinks (the CSV access log, JSON Lines, the console echo) turn it into text.
//
// The columns, in CSV order (the title line names them):
//   Time                  sec/usec: the capture time of the event's frame, local time
//   Action                Connect (TREE_CONNECT request), Access (TREE_CONNECT
//                         response, or a CREATE / SET_INFO request), DisConnect
//                         (TREE_DISCONNECT response)
//   Process ID            the SMB2 header's ProcessId (Reserved since SMB 2.1)
//   Session ID            the SMB2 header's SessionId
//   Tree ID               the SMB2 header's TreeId; empty in a Connect row
//   Server IP / Port      the file server's end of the connection
//   Client IP / Port      the client's end
//   Client Computer Name  the client address's host name (empty when it has none)
//   Client User Name      the user of the client's session in the server's list
//   Idle Time             seconds the session has been idle, as the server said
//   Exists                seconds since the session was set up, as the server said
//   Attributes            file rows: the attribute codes of the file, '|'-joined
//   Access Status         file rows: View, Write, New, Delete, Open, Rename, NotFind,
//                         Denied (the server refused the open or the rename)
//   Share Path            the share (\\server\share\) or, for file rows, the
//                         share's folder followed by the file's name; "<unknown
//                         share>\" where the share is not known
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace nbl {

enum class RowAction : uint8_t { kConnect, kAccess, kDisConnect };

enum AccessStatus : int32_t {
  kStatusNotFind = 0,
  kStatusWrite = 1,
  kStatusView = 2,
  kStatusNew = 3,
  kStatusDelete = 4,
  kStatusOpen = 5,
  kStatusRename = 6,
  kStatusDenied = 7,  // the server refused the request (an error other than "not found")
};

struct AccessRow {
  RowAction action = RowAction::kAccess;
  bool fileAccess = false;  // the 16-column row of a CREATE or SET_INFO request
  int64_t sec = 0;          // capture time of the event's frame
  int32_t usec = 0;
  uint32_t processId = 0;
  uint64_t sessionId = 0;
  uint32_t treeId = 0;  // not shown in a Connect row
  std::u16string serverIp;
  uint16_t serverPort = 0;
  std::u16string clientIp;
  uint16_t clientPort = 0;
  std::u16string clientName;  // host name of the client's address
  std::u16string userName;
  bool userFromWire = false;  // the user came from the session's sign-in, not the server's list
  std::u16string clientType;  // the session's client type (the SMB dialect on Samba)
  uint64_t idleTime = 0;
  uint64_t sessionTime = 0;
  // File rows only.
  uint32_t attributes = 0;
  int32_t status = kStatusNotFind;
  std::u16string sharePath;  // tree rows: the share; file rows: its folder or share
  std::u16string name;       // file rows: the name after sharePath, whole
  std::u16string shareName;  // the share's name as the tree was connected; empty when unknown
  bool shareKnown = true;    // file rows: false when no share path is known
  bool answered = false;     // file rows: the server's answer to the request was seen
  uint32_t ntStatus = 0;     // and its status
  // file rows: Delete only because this very open renamed the file away (the
  // name is gone, the file is not); not a column, the alert watch reads it.
  bool renamedAway = false;
};

const char16_t* ActionWord(RowAction action);

// The word of the Access Status column ("NotFind" for an unknown code).
const char16_t* StatusWord(int32_t status);

inline constexpr size_t kAttrTextCap = 64;

// The codes of the attribute bits, in the table's order, joined by '|'.
void FileAttributesStatusDataSum(uint32_t attributes, U16 out[kAttrTextCap]);

}  // namespace nbl
