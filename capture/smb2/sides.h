// The SMB2 events of the tracking layer: the session look-up that opens the
// handling of each message, the session set-up (users from the wire), and the tree connect
// and tree disconnect events with their rows.
#pragma once

#include <cstdint>

#include "capture/output/rowsink.h"
#include "capture/smb2/tracking.h"
#include "capture/wire/smb2msg.h"
#include "platform/text.h"

namespace nbl {

// The response side's opening (server to client): the client's session, then
// the frame's time and the message's traces. Returns the session's index in
// the session table, or -1 when the client has none (the message goes no
// further). name is the command's trace name (nullptr for none).
int32_t BeginResponse(Tracking& t, uint16_t command, bool canProduceRow, const char16_t* name);
// The request head's opening (client to server): the client's session.
int32_t BeginRequest(Tracking& t, bool canProduceRow);

// SESSION_SETUP: a request's NTLMSSP AUTHENTICATE waits for the answer as a
// pending identity of the connection and session; a successful answer binds
// it to the session (Tracking::wireIds). Handled whether or not the server's
// list knows the session.
void SessionSetupRequest(Tracking& t, const Smb2Message& msg);
void SessionSetupResponse(Tracking& t, const Smb2Message& msg);
void CreateResponse(Tracking& t, const Smb2Message& msg);
void LogoffResponse(Tracking& t, const Smb2Message& msg);
void TreeConnectRequest(Tracking& t, const Smb2Message& msg, int32_t sessionIndex, RowSink& rows);
void TreeConnectResponse(Tracking& t, const Smb2Message& msg, int32_t sessionIndex, RowSink& rows);
void TreeDisconnectResponse(Tracking& t, const Smb2Message& msg, int32_t sessionIndex,
                            RowSink& rows);

// Sets an entry's state, identifiers, addresses and names from the current
// message and the client's session (its SharePath stays), and brings the
// table's index up to date.
void FillEntry(Tracking& t, int32_t index, int32_t state, const Smb2Header& h, int32_t sessionIndex,
               const U16* clientName);

// The columns an entry gives every row: identifiers, addresses, names, times.
AccessRow EntryRow(const NBL_AccessInfo_ST& e, RowAction action, int64_t sec, int32_t usec);

}  // namespace nbl
