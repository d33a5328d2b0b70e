// The server service's own lists: sessions (NetSessionEnum 502) and tree
// connects (NetShareEnum 2, then NetConnectionEnum 1 for each share in use)
// every kIntervalMs while traffic flows; the open files (NetFileEnum 3) on a
// thread of their own, paced by what a take costs (the list grows with the
// server's load). Windows' lists have no session or tree ids: the client
// directory joins sessions by address, and a tree is known by client and share.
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

// A share as NetShareEnum gives it: its name and folder (empty for IPC$ and
// other shares without one).
struct Share {
  std::u16string name;
  std::u16string path;
  DWORD uses = 0;
};

// The client of a connection listed for a share: NetConnectionEnum gives the
// client's computer name, here its address, as the session list's cname;
// "\\" before it is no part of it.
std::u16string ClientOf(const wchar_t* netname) {
  std::u16string client = Wide(netname);
  if (client.rfind(u"\\\\", 0) == 0) client.erase(0, 2);
  return client;
}

void TakeTrees(ServerList<ServerTreeConnect>* out) {
  ServerList<Share> shares;
  DWORD shareResume = 0;
  TakeAll<SHARE_INFO_2>(
      &shares, "NetShareEnum",
      [&shareResume](LPBYTE* buf, DWORD* read) {
        DWORD total = 0;
        return NetShareEnum(nullptr, 2, buf, MAX_PREFERRED_LENGTH, read, &total, &shareResume);
      },
      [](const SHARE_INFO_2& r) {
        return Share{Wide(r.shi2_netname), Wide(r.shi2_path), r.shi2_current_uses};
      });
  if (shares.status != 0) {
    out->status = shares.status;
    out->problem = shares.problem;
    return;
  }
  for (const Share& share : shares.items) {
    if (share.uses == 0) continue;  // nobody is connected to it
    DWORD resume = 0;
    std::wstring qualifier(share.name.begin(), share.name.end());
    TakeAll<CONNECTION_INFO_1>(
        out, "NetConnectionEnum",
        [&resume, &qualifier](LPBYTE* buf, DWORD* read) {
          DWORD total = 0;
          return NetConnectionEnum(nullptr, &qualifier[0], 1, buf, MAX_PREFERRED_LENGTH, read,
                                   &total, &resume);
        },
        [&share](const CONNECTION_INFO_1& r) {
          ServerTreeConnect t;
          t.share = share.name;
          t.clientAddress = ClientOf(r.coni1_netname);
          t.localPath = share.path;
          return t;
        });
    if (out->status != 0) return;
  }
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
  ServerListTakes takes;
  takes.sessions = [](ServerLists* out, const std::atomic<bool>&) {
    out->askedAtMs = SystemNowMs();
    TakeSessions(&out->sessions);
    TakeTrees(&out->trees);
  };
  takes.files = [](ServerLists* out, const std::atomic<bool>&) {
    out->askedAtMs = SystemNowMs();
    TakeFiles(&out->files);
  };
  OpenFilePacing pacing;
  pacing.floorMs = kIntervalMs;
  return std::make_unique<FeedFileServer>(std::move(takes), kIntervalMs, pacing);
}

}  // namespace nbl
