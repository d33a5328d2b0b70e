// Samba as the file server. Its status tool gives the lists: sessions
// ('smbstatus --json -p') and tree connects ('-S') every MaxAgeMs while
// traffic flows, each a process start (about 0.1 s) whatever the load; the
// open files ('smbstatus -L', read with the sessions for their clients) on a
// thread of their own, paced by their cost. Each run may hang, so it is
// killed, with its process group, after TimeoutMs, and its address space is
// bounded by MemoryLimitMiB: Samba's JSON of 20,000 open files grew past 20 GB.
#include <time.h>

#include "platform/clock.h"
#include "platform/fileserver.h"
#include "platform/samba_status.h"
#include "platform/spawn_posix.h"

namespace nbl {
namespace {

struct ToolRun {
  std::string text;
  std::string name;  // "smbstatus -p", for the error log
  RunOutcome outcome;
  RunLimits limits;
};

ToolRun RunStatusTool(const SambaSettings& samba, std::vector<std::string> options,
                      const std::atomic<bool>& stop) {
  ToolRun r;
  r.name = samba.smbStatus;
  for (const std::string& o : options)
    if (o != "--json") r.name += " " + o;
  std::vector<std::string> args{samba.smbStatus};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-s", samba.smbConf});
  r.limits.timeoutMs = samba.timeoutMs;
  r.limits.stop = &stop;
  r.limits.memoryBytes =
      samba.memoryLimitMiB > 0 ? static_cast<uint64_t>(samba.memoryLimitMiB) << 20 : 0;
  r.outcome = RunTool(args, &r.text, r.limits);
  return r;
}

// A list the run did not give: empty, with the status and why.
template <class T>
void Fail(const ToolRun& r, ServerList<T>* list) {
  list->items.clear();
  list->status = r.outcome.status > 0 ? r.outcome.status : 1;
  list->problem = r.outcome.status == 0 ? r.name + " printed no status report"
                                        : RunProblem(r.name, r.outcome, r.limits);
}

// On the session thread.
void TakeSessions(const SambaSettings& samba, ServerLists* out, const std::atomic<bool>& stop) {
  out->askedAtMs = SystemNowMs();
  ToolRun sessions = RunStatusTool(samba, {"--json", "-p"}, stop);
  ToolRun trees = RunStatusTool(samba, {"--json", "-S"}, stop);
  const bool sessionsOk = sessions.outcome.status == 0 && IsSambaReport(sessions.text);
  const bool treesOk = trees.outcome.status == 0 && IsSambaReport(trees.text);
  std::vector<std::string> reports;
  if (sessionsOk) reports.push_back(std::move(sessions.text));
  if (treesOk) reports.push_back(std::move(trees.text));
  ParseSambaReports(reports, static_cast<int64_t>(::time(nullptr)), &out->sessions.items, nullptr,
                    &out->trees.items);
  if (!sessionsOk) Fail(sessions, &out->sessions);
  if (!treesOk) Fail(trees, &out->trees);
}

// On the open-file thread: the open files, then the sessions that hold them
// (a session gone meanwhile has closed its files too).
void TakeFiles(const SambaSettings& samba, ServerLists* out, const std::atomic<bool>& stop) {
  out->askedAtMs = SystemNowMs();
  ToolRun locks = RunStatusTool(samba, {"-L"}, stop);
  if (locks.outcome.status != 0) {
    Fail(locks, &out->files);
    return;
  }
  ToolRun sessions = RunStatusTool(samba, {"--json", "-p"}, stop);
  OpenFileLines lines;
  if (sessions.outcome.status != 0 ||
      !ParseSambaOpenFiles(locks.text, sessions.text, &out->files.items, &lines)) {
    Fail(sessions, &out->files);
    return;
  }
  if (lines.unread > 0)
    out->files.problem = locks.name + ": " + std::to_string(lines.unread) +
                         " lines not understood and left out, the first: " + lines.firstUnread;
}

}  // namespace

std::unique_ptr<FileServer> OpenFileServer(const char* iniPath) {
  SambaSettings samba = ReadSambaSettings(iniPath);
  const int64_t intervalMs = samba.maxAgeMs;
  OpenFilePacing pacing;
  pacing.floorMs = samba.maxAgeMs;
  ServerListTakes takes;
  takes.sessions = [samba](ServerLists* out, const std::atomic<bool>& stop) {
    TakeSessions(samba, out, stop);
  };
  takes.files = [samba](ServerLists* out, const std::atomic<bool>& stop) {
    TakeFiles(samba, out, stop);
  };
  return std::make_unique<FeedFileServer>(std::move(takes), intervalMs, pacing);
}

}  // namespace nbl
