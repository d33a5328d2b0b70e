// The SMB2 events of the tracking layer: the opening of each message's
// handling, the session set-up (users from the wire), and the tree connect
// and tree disconnect events with their rows.
#pragma once

#include <cstdint>

#include "capture/output/rowsink.h"
#include "capture/smb2/tracking.h"
#include "capture/wire/framevalues.h"
#include "capture/wire/smb2msg.h"
#include "capture/wire/smb2records.h"
#include "platform/text.h"

namespace nbl {

// The response side's opening (server to client): the frame's time and the
// message's traces. name is the command's trace name (nullptr for none).
void BeginResponse(Diag& diag, FrameValues& fv, uint16_t command, const char16_t* name);
// A message of a command that can produce a row: its session is made known
// to the client directory. Every message goes on, named or not; its rows are
// named when they are released.
void NoteMessageSession(Tracking& t, const MessageContext& cx, const Smb2Header& h,
                        bool canProduceRow);

// Each handler is given the message's context, its header and its record.
//
// SESSION_SETUP: a request's NTLMSSP AUTHENTICATE waits for the answer as a
// pending identity of the connection and session; a successful answer binds
// it to the session (Tracking::wireIds). Handled whether or not the server's
// list knows the session.
void SessionSetupRequest(Tracking& t, const MessageContext& cx, const Smb2Header& h,
                         const SessionSetupRequestRecord& r);
void SessionSetupResponse(Tracking& t, const MessageContext& cx, const Smb2Header& h,
                          const SessionSetupResponseRecord& r);
void LogoffResponse(Tracking& t, const MessageContext& cx, const Smb2Header& h);
// A TREE_CONNECT request sets up a waiting entry; the answer decides: a
// success puts it in use and writes its Connect and Access rows, a refusal
// clears it without a row. A pipe tree (IPC$, or a pipe share type in the
// answer) is known without rows.
void TreeConnectRequest(Tracking& t, const MessageContext& cx, const Smb2Header& h,
                        const TreeConnectRequestRecord& r);
void TreeConnectResponse(Tracking& t, const MessageContext& cx, const Smb2Header& h,
                         const TreeConnectResponseRecord& r, RowSink& rows);
void TreeDisconnectResponse(Tracking& t, const MessageContext& cx, const Smb2Header& h,
                            RowSink& rows);

// The entry a message of the client's session belongs to, and how it was
// found: the tree's entry in use, a waiting entry of the session, or a free
// one (ClaimFreeEntry). kWaitingFirst (a TREE_CONNECT request) looks for the
// entry its own request left waiting (by MessageId), then in use; kInUseFirst
// (a file request) in use, then any waiting entry of the session. Each search
// that finds nothing is traced.
enum class EntryFound : uint8_t { kNone, kWaiting, kInUse, kFree };
enum class ClaimOrder : uint8_t { kWaitingFirst, kInUseFirst };
struct EntryClaim {
  int32_t index = -1;
  EntryFound found = EntryFound::kNone;
};
EntryClaim ClaimEntry(Tracking& t, const MessageContext& cx, const Smb2Header& h, ClaimOrder order);
// A full table: a tree not followed, counted, said once in the error log
// (warning, a template taking the function and the line) and traced.
void TableFull(Tracking& t, const char16_t* warning, bool debugToo);

// The share's name in a TREE_CONNECT path (\\server\share): what follows the
// server's name, without a trailing backslash.
std::u16string_view ShareOfPath(std::u16string_view path);
// The inter-process share, in any case.
bool IsIpcShare(std::u16string_view share);

// Sets an entry's state, identifiers and addresses from the message (its
// SharePath stays), and brings the table's index up to date. The names of the
// client and its user are a row's, taken at the row's release.
void FillEntry(Tracking& t, const MessageContext& cx, int32_t index, int32_t state,
               const Smb2Header& h);

// A free entry for a new tree; in a full table, the tree idle longest (and
// idle at least kTreeIdleMs) is let go for it, counted, and said once in the
// error log. -1 when every tree is busy.
inline constexpr int64_t kTreeIdleMs = int64_t{60} * 1000;
int32_t ClaimFreeEntry(Tracking& t, int64_t nowMs);

// The client's TCP connection from this port ended: its trees and its
// pending sign-ins go with it.
void ConnectionEnded(Tracking& t, const IpAddress& client, uint16_t clientPort);

// The columns an entry gives every row: identifiers, addresses, names, times.
AccessRow EntryRow(const NBL_AccessInfo_ST& e, RowAction action, int64_t sec, int32_t usec);
// The same into a row kept by the caller, every field set: its texts' storage
// is used again, not allocated for each row.
void FillEntryRow(AccessRow& r, const NBL_AccessInfo_ST& e, RowAction action, int64_t sec,
                  int32_t usec);

}  // namespace nbl
