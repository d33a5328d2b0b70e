// The Windows build's server lists under Wine, answered by the test
// netapi32.dll from a fixed feed (run.sh writes it): sessions, tree connects
// (NetShareEnum, then NetConnectionEnum for each share in use) and open files,
// each through the program's own OpenFileServer. Prints "N passed, M failed".
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/fileserver.h"

namespace {

int passed = 0, failed = 0;

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  (ok ? passed : failed)++;
}

}  // namespace

int main() {
  std::unique_ptr<nbl::FileServer> server = nbl::OpenFileServer(nullptr);
  // Both threads take their first list at once; a minute bounds a hang.
  const DWORD began = GetTickCount();
  while (GetTickCount() - began < 60000 &&
         (server->Sessions().takes == 0 || server->OpenFiles().takes == 0))
    Sleep(10);
  const nbl::ServerList<nbl::ServerSession>& sessions = server->Sessions();
  Check(sessions.status == 0 && sessions.items.size() == 1 &&
            sessions.items[0].username == u"labuser" && sessions.items[0].cname == u"10.99.0.2",
        "one session, labuser from 10.99.0.2");
  const nbl::ServerList<nbl::ServerTreeConnect>* trees = server->TreeConnects();
  Check(trees != nullptr && trees->status == 0,
        "tree connects listed: " + (trees ? trees->problem : std::string("none")));
  if (trees != nullptr) {
    Check(trees->items.size() == 2,
          "two tree connects (got " + std::to_string(trees->items.size()) + ")");
    for (const nbl::ServerTreeConnect& t : trees->items)
      std::printf("  tree %s client %s folder %s ids %llu/%u\n", Narrow(t.share).c_str(),
                  Narrow(t.clientAddress).c_str(), Narrow(t.localPath).c_str(),
                  static_cast<unsigned long long>(t.sessionId), t.treeId);
    bool data = false, ipc = false;
    for (const nbl::ServerTreeConnect& t : trees->items) {
      data = data || (t.share == u"data" && t.clientAddress == u"10.99.0.2" &&
                      t.localPath == u"Z:\\srv\\data" && t.sessionId == 0 && t.treeId == 0);
      ipc = ipc || (t.share == u"IPC$" && t.clientAddress == u"10.99.0.2" && t.localPath.empty());
    }
    Check(data, "data: its client and its folder");
    Check(ipc, "IPC$: its client, no folder");
  }
  const nbl::ServerList<nbl::ServerOpenFile>& files = server->OpenFiles();
  Check(files.status == 0 && files.items.size() == 1 &&
            files.items[0].path == u"Z:\\srv\\data\\a.txt",
        "one open file");
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
