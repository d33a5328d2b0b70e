#include "capture/frame/commands.h"

#include "capture/fileaccess/request.h"
#include "capture/frame/nimbrel.h"
#include "capture/smb2/sides.h"

namespace nbl {
namespace {

void FileRequest(Nimbrel& app, const Smb2Message& msg, int32_t s) {
  HandleFileRequest(app.fileAccess, msg, s, app.rows);
}

// In code order, one line per command.
constexpr Smb2Command kCommands[] = {
    {0x0000, u"SMB2_NEGOTIATE", false, true, nullptr, nullptr},
    {0x0001, u"SMB2_SESSION_SETUP", false, false,
     [](Nimbrel& app, const Smb2Message& m, int32_t) { SessionSetupRequest(app.tracking, m); },
     [](Nimbrel& app, const Smb2Message& m, int32_t) { SessionSetupResponse(app.tracking, m); }},
    {0x0002, u"SMB2_LOGOFF", false, false, nullptr,
     [](Nimbrel& app, const Smb2Message& m, int32_t) { LogoffResponse(app.tracking, m); }},
    {0x0003, u"SMB2_TREE_CONNECT", true, true,
     [](Nimbrel& app, const Smb2Message& m, int32_t s) {
       TreeConnectRequest(app.tracking, m, s, app.rows);
     },
     [](Nimbrel& app, const Smb2Message& m, int32_t s) {
       TreeConnectResponse(app.tracking, m, s, app.rows);
     }},
    {0x0004, u"SMB2_TREE_DISCONNECT", true, true, nullptr,
     [](Nimbrel& app, const Smb2Message& m, int32_t s) {
       TreeDisconnectResponse(app.tracking, m, s, app.rows);
     }},
    {0x0005, u"SMB2_CREATE", true, true, FileRequest,
     [](Nimbrel& app, const Smb2Message& m, int32_t) {
       CreateResponse(app.tracking, m);
       NoteCreateResponse(app.fileAccess, m);
     }},
    {0x0006, u"SMB2_CLOSE", false, true, nullptr, nullptr},
    {0x0007, u"SMB2_FLUSH", false, true, nullptr, nullptr},
    {0x0008, u"SMB2_READ", false, true, nullptr, nullptr},
    {0x0009, u"SMB2_WRITE", false, true,
     [](Nimbrel& app, const Smb2Message& m, int32_t) { NoteWrite(app.fileAccess, m); }, nullptr},
    {0x000A, u"SMB2_LOCK", false, true, nullptr, nullptr},
    {0x000B, u"SMB2_IOCTL", false, true, nullptr, nullptr},
    {0x000C, u"SMB2_CANCEL", false, true, nullptr, nullptr},
    {0x000D, u"SMB2_ECHO", false, true, nullptr, nullptr},
    {0x000E, u"SMB2_QUERY_DIRECTORY", false, true, nullptr, nullptr},
    {0x000F, u"SMB2_CHANGE_NOTIFY", false, true, nullptr, nullptr},
    {0x0010, u"SMB2_QUERY_INFO", false, true, nullptr, nullptr},
    {0x0011, u"SMB2_SET_INFO", true, true,
     [](Nimbrel& app, const Smb2Message& m, int32_t s) {
       NoteSetInfo(app.fileAccess, m);
       FileRequest(app, m, s);
     },
     nullptr},
    {0x0012, u"SMB2_OPLOCK_BREAK", false, true, nullptr, nullptr},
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
  int32_t s = BeginResponse(app.tracking, code, c != nullptr && c->canProduceRow,
                            c != nullptr ? c->name : nullptr);
  if (c != nullptr && c->response != nullptr && (s >= 0 || !c->needsSession))
    c->response(app, msg, s);
}

void RequestHead(Nimbrel& app, const Smb2Message& msg) {
  const Smb2Command* c = FindSmb2Command(msg.Command());
  int32_t s = BeginRequest(app.tracking, c != nullptr && c->canProduceRow);
  if (c != nullptr && c->request != nullptr && (s >= 0 || !c->needsSession))
    c->request(app, msg, s);
}

}  // namespace nbl
