// The server's lists off the capture thread: generations that move with the
// content, a status tool that is killed when it hangs or the program stops,
// and a hung one that costs the capture nothing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/fileserver.h"
#include "platform/spawn_posix.h"
#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::ConnectRequest;
using test::ConnectResponse;
using test::DisconnectResponse;
using test::NimbrelInDir;
using test::ProgramRun;
using test::TempDir;

TEST(ServerLists, GenerationsMoveOnlyWithTheContent) {
  ServerLists before;
  before.askedAtMs = 1000;
  before.sessions.generation = 7;
  before.files.generation = 3;
  ServerSession s;
  s.cname = u"10.99.0.2";
  s.username = u"labuser";
  before.sessions.items.push_back(s);
  struct Case {
    const char* name;
    bool changeSession;
    bool changeFile;
    int status;
    uint64_t wantSessions, wantFiles;
  } cases[] = {
      {"the same lists", false, false, 0, 7, 3},
      {"another session list", true, false, 0, 8, 3},
      {"another file list", false, true, 0, 7, 4},
      {"a failure", false, false, 1, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLists next;
    next.askedAtMs = 2000;
    next.sessions.items = before.sessions.items;
    if (c.changeSession) next.sessions.items[0].username = u"other";
    if (c.changeFile) next.files.items.push_back(ServerOpenFile{});
    next.sessions.status = next.files.status = c.status;
    CarryGenerations(before, &next);
    EXPECT_EQ(next.sessions.generation, c.wantSessions);
    EXPECT_EQ(next.files.generation, c.wantFiles);
  }
}

// A stand-in status tool that hangs: it tells the test its process id through
// a FIFO, then sleeps far longer than any test runs.
struct HungTool {
  explicit HungTool(const TempDir& dir) : fifo(dir.File("started")), script(dir.File("hung.sh")) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::WriteFile(script, "#!/bin/sh\necho $$ > '" + fifo + "'\nexec sleep 600\n");
    chmod(script.c_str(), 0700);
  }
  // Blocks until the tool runs (it opens the FIFO); its process id.
  pid_t Started() const {
    int fd = open(fifo.c_str(), O_RDONLY);
    char buf[32] = {0};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? static_cast<pid_t>(std::atoi(buf)) : -1;
  }
  static bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
  std::string fifo, script;
};

TEST(ServerLists, AHungToolIsKilledAtItsTimeOutOrAtTheStop) {
  TempDir dir;
  const std::string script = dir.File("sleeps.sh");
  test::WriteFile(script, "#!/bin/sh\nexec sleep 600\n");
  chmod(script.c_str(), 0700);
  struct Case {
    const char* name;
    int64_t timeoutMs;
    bool stop;
    int want;
  } cases[] = {
      {"its time-out", 0, false, kRunTimedOut},
      {"the program's stop", 600000, true, kRunStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{c.stop};
    std::string out;
    EXPECT_EQ(RunAndRead({script}, &out, c.timeoutMs, &stop), c.want);
  }
}

TEST(ServerLists, AHungToolCostsNoFrameNorRow) {
  struct Case {
    const char* name;
    bool stopAtStart;  // Ctrl+C before the first frame
    size_t wantRows;
  } cases[] = {
      {"the capture runs on", false, 3},
      // The frame read together with the stop came before it, but it is a
      // request whose answer is never read: no row, and nothing after it is read.
      {"a stop still stops", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir toolDir;
    HungTool tool(toolDir);
    pid_t pid = -1;
    ProgramRun run({ConnectRequest(u"\\\\srv\\s"), ConnectResponse(5), DisconnectResponse(5)}, "",
                   [&](NimbrelInDir& n) {
                     test::WriteFile(toolDir.File("server.ini"),
                                     "[Samba]\nSmbStatus=" + tool.script + "\nTimeoutMs=600000\n");
                     n.app->server = OpenFileServer(toolDir.File("server.ini").c_str());
                     n.server = nullptr;
                     pid = tool.Started();  // the list thread is stuck in the tool from here on
                     n.app->stopRequested = c.stopAtStart;
                   });
    EXPECT_EQ(run.exitCode, 0);
    size_t rows = 0;
    for (size_t at = 0; (at = run.rows.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    EXPECT_EQ(rows, c.wantRows) << run.rows;
    const char* want =
        c.stopAtStart ? "INFO : Stop requested." : "INFO : rows without a user 3 (sessions 1)";
    EXPECT_NE(run.console.find(want), std::string::npos) << run.console;
    // The program's end stops the list thread, and the tool with it.
    run.n.app->server.reset();
    EXPECT_TRUE(HungTool::Gone(pid));
  }
}

}  // namespace
}  // namespace nbl
