#include "capture/frame/commands.h"

#include "capture/fileaccess/request.h"
#include "capture/frame/nimbrel.h"
#include "capture/smb2/sides.h"

namespace nbl {
namespace {

void FileRequest(Nimbrel& app, const Smb2Message& msg) {
  HandleFileRequest(app.fileAccess, msg, app.rows);
}

// In code order, one line per command.
constexpr Smb2Command kCommands[] = {
    {0x0000, u"SMB2_NEGOTIATE", false, nullptr, nullptr},
    {0x0001, u"SMB2_SESSION_SETUP", false,
     [](Nimbrel& app, const Smb2Message& m) { SessionSetupRequest(app.tracking, m); },
     [](Nimbrel& app, const Smb2Message& m) { SessionSetupResponse(app.tracking, m); }},
    {0x0002, u"SMB2_LOGOFF", false, nullptr,
     [](Nimbrel& app, const Smb2Message& m) { LogoffResponse(app.tracking, m); }},
    {0x0003, u"SMB2_TREE_CONNECT", true,
     [](Nimbrel& app, const Smb2Message& m) { TreeConnectRequest(app.tracking, m); },
     [](Nimbrel& app, const Smb2Message& m) { TreeConnectResponse(app.tracking, m, app.rows); }},
    {0x0004, u"SMB2_TREE_DISCONNECT", true, nullptr,
     [](Nimbrel& app, const Smb2Message& m) { TreeDisconnectResponse(app.tracking, m, app.rows); }},
    {0x0005, u"SMB2_CREATE", true, FileRequest,
     [](Nimbrel& app, const Smb2Message& m) {
       CreateResponse(app.tracking, m);
       NoteCreateResponse(app.fileAccess, m);
     }},
    {0x0006, u"SMB2_CLOSE", false, nullptr, nullptr},
    {0x0007, u"SMB2_FLUSH", false, nullptr, nullptr},
    {0x0008, u"SMB2_READ", false, nullptr, nullptr},
    {0x0009, u"SMB2_WRITE", false,
     [](Nimbrel& app, const Smb2Message& m) { NoteWrite(app.fileAccess, m); },
     [](Nimbrel& app, const Smb2Message& m) { NoteChangeResponse(app.fileAccess, m); }},
    {0x000A, u"SMB2_LOCK", false, nullptr, nullptr},
    {0x000B, u"SMB2_IOCTL", false, nullptr, nullptr},
    {0x000C, u"SMB2_CANCEL", false, nullptr, nullptr},
    {0x000D, u"SMB2_ECHO", false, nullptr, nullptr},
    {0x000E, u"SMB2_QUERY_DIRECTORY", false, nullptr, nullptr},
    {0x000F, u"SMB2_CHANGE_NOTIFY", false, nullptr, nullptr},
    {0x0010, u"SMB2_QUERY_INFO", false, nullptr, nullptr},
    {0x0011, u"SMB2_SET_INFO", true,
     [](Nimbrel& app, const Smb2Message& m) {
       NoteSetInfo(app.fileAccess, m);
       FileRequest(app, m);
     },
     [](Nimbrel& app, const Smb2Message& m) { NoteSetInfoResponse(app.fileAccess, m); }},
    {0x0012, u"SMB2_OPLOCK_BREAK", false, nullptr, nullptr},
};

}  // namespace

const Smb2Command* FindSmb2Command(uint16_t code) {
  for (const Smb2Command& c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

void ResponseSide(Nimbrel& app, const Smb2Message& msg) {
  const uint16_t code = msg.Command();
  const Smb2Command* c = FindSmb2Command(code);
  NoteMessageSession(app.tracking, msg, c != nullptr && c->canProduceRow);
  BeginResponse(app.tracking, code, c != nullptr ? c->name : nullptr);
  if (c != nullptr && c->response != nullptr) c->response(app, msg);
}

void RequestHead(Nimbrel& app, const Smb2Message& msg) {
  const Smb2Command* c = FindSmb2Command(msg.Command());
  NoteMessageSession(app.tracking, msg, c != nullptr && c->canProduceRow);
  if (c != nullptr && c->request != nullptr) c->request(app, msg);
}

}  // namespace nbl
