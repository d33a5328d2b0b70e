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

void TakeSessions(ServerList<ServerSession>* out) {
  DWORD resume = 0;
  NET_API_STATUS st;
  do {
    LPBYTE buf = nullptr;
    DWORD read = 0, total = 0;
    st = NetSessionEnum(nullptr, nullptr, nullptr, 502, &buf, MAX_PREFERRED_LENGTH, &read, &total,
                        &resume);
    if (st != NERR_Success && st != ERROR_MORE_DATA) {
      if (buf) NetApiBufferFree(buf);
      out->status = static_cast<int>(st);
      out->problem = "NetSessionEnum failed with status " + std::to_string(st);
      break;
    }
    auto* info = reinterpret_cast<SESSION_INFO_502*>(buf);
    for (DWORD i = 0; info != nullptr && i < read; ++i) {
      ServerSession s;
      s.cname = Wide(info[i].sesi502_cname);
      s.username = Wide(info[i].sesi502_username);
      s.num_opens = info[i].sesi502_num_opens;
      s.time = info[i].sesi502_time;
      s.idle_time = info[i].sesi502_idle_time;
      s.user_flags = info[i].sesi502_user_flags;
      s.cltype_name = Wide(info[i].sesi502_cltype_name);
      s.transport = Wide(info[i].sesi502_transport);
      out->items.push_back(std::move(s));
    }
    if (buf) NetApiBufferFree(buf);
  } while (st == ERROR_MORE_DATA);
}

void TakeFiles(ServerList<ServerOpenFile>* out) {
  DWORD_PTR resume = 0;
  NET_API_STATUS st;
  do {
    LPBYTE buf = nullptr;
    DWORD read = 0, total = 0;
    st = NetFileEnum(nullptr, nullptr, nullptr, 3, &buf, MAX_PREFERRED_LENGTH, &read, &total,
                     &resume);
    if (st != NERR_Success && st != ERROR_MORE_DATA) {
      if (buf) NetApiBufferFree(buf);
      out->status = static_cast<int>(st);
      out->problem = "NetFileEnum failed with status " + std::to_string(st);
      break;
    }
    auto* info = reinterpret_cast<FILE_INFO_3*>(buf);
    for (DWORD i = 0; info != nullptr && i < read; ++i) {
      ServerOpenFile f;
      f.id = info[i].fi3_id;
      f.path = Wide(info[i].fi3_pathname);
      f.username = Wide(info[i].fi3_username);
      out->items.push_back(std::move(f));
    }
    if (buf) NetApiBufferFree(buf);
  } while (st == ERROR_MORE_DATA);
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
