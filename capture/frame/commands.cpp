/*
 * Dispatches each SMB2 message by command code through one constant table to handlers that read
 * its record and hand it to session tracking or file-access tracking. RequestHead and ResponseSide
 * both look the code up and let session tracking note the message's session first. Only after that
 * do they call that side's handler, when the table gives one. A code missing from the table still
 * gets the session note, with canProduceRow false.
 */
#include "capture/frame/commands.h"

#include "capture/fileaccess/request.h"
#include "capture/frame/nimbrel.h"
#include "capture/smb2/sides.h"

namespace nbl {
namespace {

using Cx = const MessageContext&;
using Msg = const Smb2Message&;

// In code order, one line per command: its reader and handler on each side.
constexpr Smb2Command kCommands[] = {
    {0x0000, u"SMB2_NEGOTIATE", false, nullptr, nullptr},
    {0x0001, u"SMB2_SESSION_SETUP", false,
     [](Nimbrel& app, Cx cx, Msg m) {
       SessionSetupRequest(app.tracking, cx, m.Header(), ReadSessionSetupRequest(m));
     },
     [](Nimbrel& app, Cx cx, Msg m) {
       SessionSetupResponse(app.tracking, cx, m.Header(), ReadSessionSetupResponse(m));
     }},
    {0x0002, u"SMB2_LOGOFF", false, nullptr,
     [](Nimbrel& app, Cx cx, Msg m) { LogoffResponse(app.tracking, cx, m.Header()); }},
    {0x0003, u"SMB2_TREE_CONNECT", true,
     [](Nimbrel& app, Cx cx, Msg m) {
       TreeConnectRequest(app.tracking, cx, m.Header(), ReadTreeConnectRequest(m));
     },
     [](Nimbrel& app, Cx cx, Msg m) {
       TreeConnectResponse(app.tracking, cx, m.Header(), ReadTreeConnectResponse(m), app.rows);
     }},
    {0x0004, u"SMB2_TREE_DISCONNECT", true, nullptr,
     [](Nimbrel& app, Cx cx, Msg m) {
       TreeDisconnectResponse(app.tracking, cx, m.Header(), app.rows);
     }},
    {0x0005, u"SMB2_CREATE", true,
     [](Nimbrel& app, Cx cx, Msg m) {
       CreateRequest(app.fileAccess, cx, m.Header(), ReadCreateRequest(m), app.rows);
     },
     [](Nimbrel& app, Cx cx, Msg m) {
       NoteCreateResponse(app.fileAccess, cx, m.Header(), ReadCreateResponse(m));
     }},
    {0x0006, u"SMB2_CLOSE", false,
     [](Nimbrel& app, Cx cx, Msg m) {
       NoteClose(app.fileAccess, cx, m.Header(), ReadCloseRequest(m));
     },
     [](Nimbrel& app, Cx cx, Msg m) { NoteChangeResponse(app.fileAccess, cx, m.Header()); }},
    {0x0007, u"SMB2_FLUSH", false, nullptr, nullptr},
    {0x0008, u"SMB2_READ", false, nullptr, nullptr},
    {0x0009, u"SMB2_WRITE", false,
     [](Nimbrel& app, Cx cx, Msg m) {
       // A WRITE, like a CLOSE, is only noted at its request. The answers to both go to the same
       // NoteChangeResponse.
       NoteWrite(app.fileAccess, cx, m.Header(), ReadWriteRequest(m));
     },
     [](Nimbrel& app, Cx cx, Msg m) { NoteChangeResponse(app.fileAccess, cx, m.Header()); }},
    {0x000A, u"SMB2_LOCK", false, nullptr, nullptr},
    {0x000B, u"SMB2_IOCTL", false, nullptr, nullptr},
    {0x000C, u"SMB2_CANCEL", false, nullptr, nullptr},
    {0x000D, u"SMB2_ECHO", false, nullptr, nullptr},
    {0x000E, u"SMB2_QUERY_DIRECTORY", false, nullptr, nullptr},
    {0x000F, u"SMB2_CHANGE_NOTIFY", false, nullptr, nullptr},
    {0x0010, u"SMB2_QUERY_INFO", false, nullptr, nullptr},
    {0x0011, u"SMB2_SET_INFO", true,
     [](Nimbrel& app, Cx cx, Msg m) {
       // The header and the SET_INFO record are read once and handed to both calls, NoteSetInfo
       // first. Only RenameRequest gets app.rows.
       const Smb2Header h = m.Header();
       const SetInfoRequestRecord setInfo = ReadSetInfoRequest(m);
       NoteSetInfo(app.fileAccess, cx, h, setInfo);
       RenameRequest(app.fileAccess, cx, h, ReadRenameRequest(m), setInfo, app.rows);
     },
     [](Nimbrel& app, Cx cx, Msg m) { NoteSetInfoResponse(app.fileAccess, cx, m.Header()); }},
    {0x0012, u"SMB2_OPLOCK_BREAK", false, nullptr, nullptr},
};

}  // namespace

const Smb2Command* FindSmb2Command(uint16_t code) {
  // This is a linear scan over the 19 entries, and the first entry with the code wins.
  for (const Smb2Command& c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

void ResponseSide(Nimbrel& app, const MessageContext& cx, const Smb2Message& msg) {
  const uint16_t code = msg.Command();
  const Smb2Command* c = FindSmb2Command(code);
  // This runs even for an unknown code, so every message's session is noted before any handler
  // runs.
  NoteMessageSession(app.tracking, cx, msg.Header(), c != nullptr && c->canProduceRow);
  // For a code the table lacks, the trace gets a null name.
  BeginResponse(app.diag, app.frame, code, c != nullptr ? c->name : nullptr);
  if (c != nullptr && c->response != nullptr) c->response(app, cx, msg);
}

void RequestHead(Nimbrel& app, const MessageContext& cx, const Smb2Message& msg) {
  const Smb2Command* c = FindSmb2Command(msg.Command());
  // The request head starts no trace of its own here, unlike the response side with BeginResponse.
  NoteMessageSession(app.tracking, cx, msg.Header(), c != nullptr && c->canProduceRow);
  if (c != nullptr && c->request != nullptr) c->request(app, cx, msg);
}

}  // namespace nbl
