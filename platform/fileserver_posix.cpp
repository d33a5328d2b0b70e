// Samba as the file server. Its status tool (smbstatus --json) gives the
// session list and the open files; it takes tens to hundreds of milliseconds
// and can hang, so it runs on the list thread, every MaxAgeMs while traffic
// flows, and is killed after TimeoutMs.
#include <time.h>

#include "platform/clock.h"
#include "platform/fileserver.h"
#include "platform/samba_status.h"
#include "platform/spawn_posix.h"

namespace nbl {
namespace {

// On the list thread: one run of the status tool.
void Take(const SambaSettings& samba, ServerLists* out, const std::atomic<bool>& stop) {
  std::string text;
  out->askedAtMs = SystemNowMs();
  int rc =
      RunAndRead({samba.smbStatus, "--json", "-s", samba.smbConf}, &text, samba.timeoutMs, &stop);
  bool ok = rc == 0 && ParseSambaStatus(text, static_cast<int64_t>(::time(nullptr)),
                                        &out->sessions.items, &out->files.items, &out->trees.items);
  if (ok) return;
  out->sessions.items.clear();
  out->files.items.clear();
  out->trees.items.clear();
  out->sessions.status = out->files.status = out->trees.status = rc > 0 ? rc : 1;
  if (rc == kRunTimedOut)
    out->sessions.problem = samba.smbStatus + " did not answer within " +
                            std::to_string(samba.timeoutMs) + " ms and was stopped";
  else if (rc == kRunStopped)
    out->sessions.problem.clear();  // the program is ending
  else if (rc == 0)
    out->sessions.problem = samba.smbStatus + " printed no status report";
  else if (rc < 0)
    out->sessions.problem = samba.smbStatus + " could not be run";
  else
    out->sessions.problem = samba.smbStatus + " failed with exit status " + std::to_string(rc);
  out->files.problem = out->sessions.problem;
  out->trees.problem = out->sessions.problem;
}

}  // namespace

std::unique_ptr<FileServer> OpenFileServer(const char* iniPath) {
  SambaSettings samba = ReadSambaSettings(iniPath);
  const int64_t intervalMs = samba.maxAgeMs;
  return std::make_unique<FeedFileServer>(
      [samba = std::move(samba)](ServerLists* out, const std::atomic<bool>& stop) {
        Take(samba, out, stop);
      },
      intervalMs);
}

}  // namespace nbl
