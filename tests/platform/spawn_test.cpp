// Running Samba's tools: a process group of their own, killed whole, and an
// address space bounded before they start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/spawn_posix.h"
#include "tests/support/tempdir.h"

namespace nbl {
namespace {

using test::TempDir;

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.File(name);
  test::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0700);
  return path;
}

// A process that is gone, or dead and not yet reaped by its new parent (a
// killed grandchild is reaped by init, in its own time).
bool Dead(pid_t pid) {
  std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// SIGKILL is acted on when the process next runs: dead soon, not at once.
bool DiesSoon(pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Dead(pid))
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    else
      std::this_thread::yield();
  return true;
}

TEST(Spawn, AStoppedToolIsKilledWithWhatItStarted) {
  TempDir dir;
  const std::string fifo = dir.File("pids");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // It starts a program of its own that holds its output open, says both
  // process ids and waits.
  const std::string tool =
      Script(dir, "tool.sh", "sleep 600 &\necho $$ $! > '" + fifo + "'\nwait\n");
  std::atomic<bool> stop{false};
  RunOutcome outcome;
  std::string out;
  std::thread run([&] {
    RunLimits limits;
    limits.timeoutMs = 600000;
    limits.stop = &stop;
    outcome = RunTool({tool}, &out, limits);
  });
  pid_t toolPid = -1, childPid = -1;
  std::istringstream(test::ReadFile(fifo)) >> toolPid >> childPid;
  stop = true;
  run.join();
  EXPECT_EQ(outcome.status, kRunStopped);
  ASSERT_GT(toolPid, 0);
  ASSERT_GT(childPid, 0);
  EXPECT_TRUE(Dead(toolPid));  // reaped by the run
  EXPECT_TRUE(DiesSoon(childPid));
}

TEST(Spawn, HowARunEnded) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    int status;
    int signal;
    const char* problem;  // the start of RunProblem's text
  } cases[] = {
      {"it answered", "echo hello\n", 0, 0, ""},
      {"it failed", "exit 3\n", 3, 0, "tool failed with exit status 3 after "},
      {"a signal ended it", "kill -SEGV $$\n", -1, SIGSEGV, "tool was ended by signal 11 after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    RunLimits limits;
    limits.timeoutMs = 600000;
    RunOutcome r = RunTool({Script(dir, "tool.sh", c.body)}, &out, limits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(RunProblem("tool", r, limits).rfind(c.problem, 0), 0u)
        << RunProblem("tool", r, limits);
    EXPECT_FALSE(RunHitMemoryLimit(r, limits));
  }
  std::string out;
  RunOutcome missing = RunTool({dir.File("no-such-tool")}, &out, RunLimits{});
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(RunProblem("tool", missing, RunLimits{}), "tool could not be run");
  RunOutcome onPath = RunTool({"true"}, &out, RunLimits{});  // found on PATH
  EXPECT_EQ(onPath.status, 0);
}

// The limit is the tool's own, set before it runs: the shell sees it, and a
// tool that needs more memory fails where it succeeds without one.
TEST(Spawn, TheAddressSpaceIsLimitedBeforeTheToolStarts) {
  TempDir dir;
  const std::string limit = Script(dir, "limit.sh", "ulimit -v\n");
  // A 32 MiB string, built by doubling.
  const std::string grows =
      Script(dir, "grows.sh",
             "exec awk 'BEGIN { s = \"x\"; while (length(s) < 33554432) s = s s; "
             "print length(s) }'\n");
  constexpr uint64_t kLimit = uint64_t{32} << 20;
  struct Case {
    const char* name;
    uint64_t memoryBytes;
    std::string tool;
    bool ok;
    std::string out;
  } cases[] = {
      {"the shell sees the limit", kLimit, limit, true, "32768\n"},
      {"no limit", 0, limit, true, "unlimited\n"},
      {"too much memory for the limit", kLimit, grows, false, ""},
      {"the same without a limit", 0, grows, true, "33554432\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    RunLimits limits;
    limits.timeoutMs = 600000;
    limits.memoryBytes = c.memoryBytes;
    RunOutcome r = RunTool({c.tool}, &out, limits);
    EXPECT_EQ(r.status == 0, c.ok) << r.status;
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(RunHitMemoryLimit(r, limits), !c.ok) << r.peakKiB;
    if (!c.ok) {
      const std::string problem = RunProblem("smbstatus -L", r, limits);
      EXPECT_NE(problem.find("ran out of memory (its address space is limited to 32 MiB, "
                             "[Samba] MemoryLimitMiB)"),
                std::string::npos)
          << problem;
    }
  }
}

}  // namespace
}  // namespace nbl
