// The server service's own lists (NetSessionEnum 502, NetFileEnum 3), taken on
// the list thread every kIntervalMs while traffic flows. Windows' session list
// has no session id: the client directory joins it by address.
#include <windows.h>
// netapi32 declarations need windows.h first.
#include <lm.h>

#include <string>

#include "platform/clock.h"
#include "platform/fileserver.h"

namespace nbl {
namespace {

constexpr int64_t kIntervalMs = 500;

std::u16string Wide(const wchar_t* s) {
  return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

// Every page of a Net*Enum list into out: `call(&buf, &read)` asks for the
// next page, `convert` turns one record into an item. A failed call leaves
// its status and a problem text naming `what`.
template <class Record, class Item, class Call, class Convert>
void TakeAll(ServerList<Item>* out, const char* what, Call call, Convert convert) {
  NET_API_STATUS st;
  do {
    LPBYTE buf = nullptr;
    DWORD read = 0;
    st = call(&buf, &read);
    if (st != NERR_Success && st != ERROR_MORE_DATA) {
      if (buf) NetApiBufferFree(buf);
      out->status = static_cast<int>(st);
      out->problem = std::string(what) + " failed with status " + std::to_string(st);
      break;
    }
    auto* info = reinterpret_cast<Record*>(buf);
    for (DWORD i = 0; info != nullptr && i < read; ++i) out->items.push_back(convert(info[i]));
    if (buf) NetApiBufferFree(buf);
  } while (st == ERROR_MORE_DATA);
}

void TakeSessions(ServerList<ServerSession>* out) {
  DWORD resume = 0;
  TakeAll<SESSION_INFO_502>(
      out, "NetSessionEnum",
      [&resume](LPBYTE* buf, DWORD* read) {
        DWORD total = 0;
        return NetSessionEnum(nullptr, nullptr, nullptr, 502, buf, MAX_PREFERRED_LENGTH, read,
                              &total, &resume);
      },
      [](const SESSION_INFO_502& r) {
        ServerSession s;
        s.cname = Wide(r.sesi502_cname);
        s.username = Wide(r.sesi502_username);
        s.num_opens = r.sesi502_num_opens;
        s.time = r.sesi502_time;
        s.idle_time = r.sesi502_idle_time;
        s.user_flags = r.sesi502_user_flags;
        s.cltype_name = Wide(r.sesi502_cltype_name);
        s.transport = Wide(r.sesi502_transport);
        return s;
      });
}

void TakeFiles(ServerList<ServerOpenFile>* out) {
  DWORD_PTR resume = 0;
  TakeAll<FILE_INFO_3>(
      out, "NetFileEnum",
      [&resume](LPBYTE* buf, DWORD* read) {
        DWORD total = 0;
        return NetFileEnum(nullptr, nullptr, nullptr, 3, buf, MAX_PREFERRED_LENGTH, read, &total,
                           &resume);
      },
      [](const FILE_INFO_3& r) {
        ServerOpenFile f;
        f.id = r.fi3_id;
        f.path = Wide(r.fi3_pathname);
        f.username = Wide(r.fi3_username);
        return f;
      });
}

}  // namespace

std::unique_ptr<FileServer> OpenFileServer(const char* /*iniPath*/) {
  return std::make_unique<FeedFileServer>(
      [](ServerLists* out, const std::atomic<bool>&) {
        out->askedAtMs = SystemNowMs();
        TakeSessions(&out->sessions);
        TakeFiles(&out->files);
      },
      kIntervalMs);
}

}  // namespace nbl
