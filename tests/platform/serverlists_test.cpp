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
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

TEST(ServerLists, TheOpenFileListWaitsAMultipleOfWhatItCost) {
  OpenFilePacing pacing;  // 10 times, at least 500 ms, at most 5 minutes
  pacing.floorMs = 500;
  pacing.ceilingMs = 300000;
  pacing.factor = 10;
  struct Case {
    const char* name;
    int64_t tookMs;
    int failedInARow;
    int64_t want;
  } cases[] = {
      {"a take that cost nothing: the session list's interval", 0, 0, 500},
      {"a cheap take (1,000 open files, 0.15 s)", 150, 0, 1500},
      {"20,000 open files (0.44 s)", 440, 0, 4400},
      {"a take of 29 s", 29000, 0, 290000},
      {"a take of 40 s: the ceiling", 40000, 0, 300000},
      {"a tool that fails at once", 1, 1, 500},
      {"a time-out of 5 s: doubled", 5000, 1, 100000},
      {"the second in a row: doubled again", 5000, 2, 200000},
      {"the third in a row: the ceiling", 5000, 3, 300000},
      {"a tool that has failed at once for long: the ceiling", 1, 40, 300000},
      {"a clock that went back", -50, 0, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenFileWaitMs(c.tookMs, c.failedInARow, pacing), c.want);
  }
  // A factor below one counts as one; a ceiling below the floor as the floor.
  pacing.factor = 0;
  EXPECT_EQ(OpenFileWaitMs(800, 0, pacing), 800);
  pacing.ceilingMs = 100;
  EXPECT_EQ(OpenFileWaitMs(800, 3, pacing), 500);
}

// Takes that the test lets go: each is counted, and the open-file take waits
// until it is released.
struct HeldTakes {
  std::mutex mutex;
  std::condition_variable changed;
  int sessionTakes = 0;
  bool filesStarted = false;
  bool release = false;

  // Until pred holds; false after a minute (a hang guard, not a timing check).
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), pred);
  }
};

ServerListTakes Held(const std::shared_ptr<HeldTakes>& held) {
  ServerListTakes takes;
  takes.sessions = [held](ServerLists* out, const std::atomic<bool>&) {
    out->askedAtMs = 1000;
    out->sessions.items.resize(1);
    out->trees.items.resize(1);
    std::lock_guard<std::mutex> lock(held->mutex);
    ++held->sessionTakes;
    held->changed.notify_all();
  };
  takes.files = [held](ServerLists* out, const std::atomic<bool>& stop) {
    out->askedAtMs = 2000;
    std::unique_lock<std::mutex> lock(held->mutex);
    held->filesStarted = true;
    held->changed.notify_all();
    while (!held->release && !stop.load())
      held->changed.wait_for(lock, std::chrono::milliseconds(10));
    out->files.items.resize(2);
    out->files.status = 5;
    out->files.problem = "the tool failed";
  };
  return takes;
}

TEST(ServerLists, ASlowOpenFileListNeverHoldsUpTheSessions) {
  auto held = std::make_shared<HeldTakes>();
  // Sessions only when asked for (the interval is ten minutes).
  ServerListFeed feed(Held(held), 600000, OpenFilePacing{});
  // The first takes, at once; a request made before the first session take
  // began would be that take.
  ASSERT_TRUE(held->WaitFor([&] { return held->filesStarted && held->sessionTakes >= 1; }));
  for (int want = 2; want <= 3; ++want) {
    feed.Request();
    ASSERT_TRUE(held->WaitFor([&] { return held->sessionTakes >= want; }));
  }
  // The session thread's lists are published while the open files are still
  // being taken; each snapshot keeps its own take's time.
  EXPECT_EQ(feed.fileTakes(), 0u);
  EXPECT_EQ(feed.LatestFiles()->askedAtMs, -1);
  std::shared_ptr<const ServerLists> sessions = feed.Latest();
  EXPECT_EQ(sessions->askedAtMs, 1000);
  EXPECT_EQ(sessions->sessions.items.size(), 1u);
  EXPECT_EQ(sessions->trees.items.size(), 1u);
  EXPECT_GE(sessions->sessions.takes, 2u);
  EXPECT_EQ(sessions->files.takes, 0u);  // not this thread's list

  {
    std::lock_guard<std::mutex> lock(held->mutex);
    held->release = true;
  }
  held->changed.notify_all();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (feed.fileTakes() == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::yield();
  ASSERT_EQ(feed.fileTakes(), 1u);
  std::shared_ptr<const ServerLists> files = feed.LatestFiles();
  EXPECT_EQ(files->askedAtMs, 2000);
  EXPECT_EQ(files->files.items.size(), 2u);
  // A failed take is counted, with its reason, for the error log.
  EXPECT_EQ(files->files.takes, 1u);
  EXPECT_EQ(files->files.failedTakes, 1u);
  EXPECT_EQ(files->files.problem, "the tool failed");
  EXPECT_GE(files->files.tookMs, 0);
  EXPECT_EQ(files->sessions.tookMs, -1);
  EXPECT_EQ(files->sessions.takes, 0u);
  EXPECT_TRUE(feed.Latest()->files.items.empty());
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

// A stand-in for smbstatus: the lab's sessions for -p, its tree connects for
// -S, and for -L whatever the case does.
std::string FakeStatusTool(const TempDir& dir, const std::string& locks) {
  test::WriteFile(dir.File("sessions.json"),
                  R"({"sessions": {"77": {"session_id": "77", "server_id": {"pid": "31590"},)"
                  R"( "username": "labuser", "hostname": "ipv4:10.99.0.2:37788"}}})");
  test::WriteFile(dir.File("trees.json"),
                  R"({"tcons": {"5": {"service": "data", "tcon_id": "5", "session_id": "77"}}})");
  const std::string script = dir.File("smbstatus");
  test::WriteFile(script, "#!/bin/sh\ncase \" $* \" in\n  *\" -p \"*) exec cat '" +
                              dir.File("sessions.json") + "' ;;\n  *\" -S \"*) exec cat '" +
                              dir.File("trees.json") + "' ;;\nesac\n" + locks);
  chmod(script.c_str(), 0700);
  return script;
}

// Until pred holds; false after a minute (a hang guard, not a timing check).
template <class Pred>
bool Eventually(Pred pred) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred())
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    else
      std::this_thread::yield();
  return true;
}

std::unique_ptr<FileServer> OpenFakeServer(const TempDir& dir, const std::string& tool,
                                           const std::string& more = "") {
  test::WriteFile(dir.File("server.ini"), "[Samba]\nSmbStatus=" + tool +
                                              "\nSmbConf=" + dir.File("smb.conf") +
                                              "\nMaxAgeMs=100\nTimeoutMs=600000\n" + more);
  return OpenFileServer(dir.File("server.ini").c_str());
}

TEST(ServerLists, SambasListsFromTheirOwnRuns) {
  TempDir dir;
  auto server = OpenFakeServer(
      dir, FakeStatusTool(dir,
                          "printf 'Pid  User(ID)  DenyMode  Access  R/W  Oplock  SharePath   "
                          "Name   Time\\n-----\\n31590  42001  DENY_NONE  0x100081  RDONLY  "
                          "NONE  /srv/data   docs/a.txt   Sun Dec 13 08:23:00 2026\\n'\n"));
  ASSERT_TRUE(Eventually([&] { return server->OpenFiles().takes > 0; }));
  const ServerList<ServerOpenFile>& files = server->OpenFiles();
  EXPECT_EQ(files.status, 0);
  EXPECT_EQ(files.problem, "");
  ASSERT_EQ(files.items.size(), 1u);
  EXPECT_EQ(files.items[0].path, u"/srv/data/docs/a.txt");
  EXPECT_EQ(files.items[0].clientAddress, u"10.99.0.2");
  EXPECT_EQ(files.items[0].username, u"labuser");
  ASSERT_TRUE(Eventually([&] { return server->ListsTaken(); }));
  const ServerList<ServerSession>& sessions = server->Sessions();
  ASSERT_EQ(sessions.items.size(), 1u);
  EXPECT_EQ(sessions.items[0].sessionId, 77u);
  const ServerList<ServerTreeConnect>* trees = server->TreeConnects();
  ASSERT_NE(trees, nullptr);
  ASSERT_EQ(trees->items.size(), 1u);
  EXPECT_EQ(trees->items[0].share, u"data");
  EXPECT_EQ(trees->items[0].clientAddress, u"10.99.0.2");
}

TEST(ServerLists, AHungOpenFileToolLeavesTheSessionListAlone) {
  TempDir dir;
  HungTool hung(dir);
  auto server = OpenFakeServer(dir, FakeStatusTool(dir, "exec '" + hung.script + "'\n"));
  const pid_t pid = hung.Started();  // the open-file run hangs from here on
  ASSERT_TRUE(Eventually([&] { return server->ListsTaken(); }));
  // Sessions and tree connects are taken again and again meanwhile.
  const uint64_t before = server->Sessions().takes;
  ASSERT_TRUE(Eventually([&] { return server->Sessions().takes >= before + 2; }));
  EXPECT_EQ(server->Sessions().items.size(), 1u);
  EXPECT_EQ(server->TreeConnects()->items.size(), 1u);
  EXPECT_EQ(server->OpenFiles().takes, 0u);
  server.reset();  // the stop kills the hung run
  EXPECT_TRUE(HungTool::Gone(pid));
}

TEST(ServerLists, AnOpenFileToolOutOfMemoryIsCountedAndSaid) {
  TempDir dir;
  auto server = OpenFakeServer(
      dir,
      FakeStatusTool(dir, "exec awk 'BEGIN { s = \"x\"; while (length(s) < 33554432) s = s s }'\n"),
      "MemoryLimitMiB=32\n");
  ASSERT_TRUE(Eventually([&] { return server->OpenFiles().failedTakes > 0; }));
  const ServerList<ServerOpenFile>& files = server->OpenFiles();
  EXPECT_NE(files.status, 0);
  EXPECT_TRUE(files.items.empty());
  EXPECT_NE(files.problem.find(" -L failed with exit status "), std::string::npos) << files.problem;
  EXPECT_NE(files.problem.find("[Samba] MemoryLimitMiB"), std::string::npos) << files.problem;
  ASSERT_TRUE(Eventually([&] { return server->ListsTaken(); }));
  EXPECT_EQ(server->Sessions().status, 0);
  EXPECT_EQ(server->Sessions().items.size(), 1u);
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
