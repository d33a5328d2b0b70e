#include "capture/frame/rotation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/frame/nimbrel.h"
#include "tests/support/fulldisk.h"
#include "tests/support/nimbrel_fixture.h"

namespace nbl {
namespace {

using test::kFixedNow;  // 2026-12-11 09:30:05, the tests run in UTC
using test::NimbrelInDir;
using test::ReadFile;
using test::TempDir;

const std::string kTitle(kAccessLogTitle, kAccessLogTitle + 178);

TEST(Rotation, NextTimeOfDay) {
  const struct {
    int minute;
    int64_t at;
  } cases[] = {
      {9 * 60 + 31, kFixedNow + 55},                      // later today
      {9 * 60 + 30, kFixedNow - 5 + 86400},               // this minute has begun: tomorrow
      {0, kFixedNow - (9 * 3600 + 30 * 60 + 5) + 86400},  // midnight
      {23 * 60 + 59, kFixedNow + (14 * 3600 + 29 * 60 - 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(NextTimeOfDay(kFixedNow, c.minute), c.at) << c.minute;
}

struct LogAt {
  explicit LogAt(const char* rotateAt = "", int sizeMb = 0) : n(dir) {
    n.app->now = [this] { return clock; };
    std::snprintf(n.app->captureSettings.RotateAt, sizeof n.app->captureSettings.RotateAt, "%s",
                  rotateAt);
    n.app->captureSettings.rotateMinute = ParseTimeOfDay(rotateAt);
    n.app->captureSettings.RotateSizeMB = sizeMb;
    n.app->captureSettings.HeldRowsMax = 10;
    EXPECT_FALSE(n.app->accessLog.OpenAtCaptureStart(log.c_str(), true, clock).has_value());
    PrepareRotation(*n.app);
  }
  TempDir dir;
  NimbrelInDir n;
  int64_t clock = kFixedNow;
  std::string log = dir.File("Nimbrel.log");
};

TEST(Rotation, SetAsideAtTheTimeOfDayUnderTheStampedName) {
  LogAt a("09:31");
  ServiceLogs(*a.n.app);
  EXPECT_FALSE(std::filesystem::exists(a.dir.File("Nimbrel261211093105.log")));
  a.clock = kFixedNow + 60;  // 09:31:05
  ServiceLogs(*a.n.app);
  EXPECT_EQ(ReadFile(a.dir.File("Nimbrel261211093105.log")), kTitle);
  EXPECT_EQ(ReadFile(a.log), kTitle);  // a new file, begun with its title
  EXPECT_EQ(a.n.app->rotation.setAside, 1u);
  EXPECT_EQ(a.n.app->rotation.nextAt, kFixedNow + 55 + 86400);  // tomorrow 09:31
  ServiceLogs(*a.n.app);                                        // not again today
  EXPECT_EQ(a.n.app->rotation.setAside, 1u);
  a.n.app->accessLog.Close();
}

// A replay writes its rows in batches: a Flush leaves a small batch waiting
// and writes a full one; setting the file aside, and the end, write what
// waits into the file the rows belong to.
TEST(AccessLogBatches, WrittenWhenFullWhenSetAsideAndAtTheEnd) {
  LogAt a("09:31");
  AccessLog& log = a.n.app->accessLog;
  AccessRow row;
  row.action = RowAction::kConnect;
  row.sec = kFixedNow;
  row.clientIp = u"10.0.0.2";
  row.sharePath = u"\\\\srv\\share\\";
  log.Write(row);
  log.Flush();
  const std::string one = ReadFile(a.log).substr(kTitle.size());
  ASSERT_FALSE(one.empty());  // the default: every Flush writes
  log.SetWriteAtBytes(3 * one.size());
  log.Write(row);
  log.Flush();
  EXPECT_EQ(ReadFile(a.log), kTitle + one);  // one row waits
  log.Write(row);
  log.Write(row);
  log.Flush();
  EXPECT_EQ(ReadFile(a.log), kTitle + one + one + one + one);  // full: written
  log.Write(row);
  log.Flush();
  a.clock = kFixedNow + 60;  // 09:31:05: set aside with the waiting row
  ServiceLogs(*a.n.app);
  EXPECT_EQ(ReadFile(a.dir.File("Nimbrel261211093105.log")), kTitle + one + one + one + one + one);
  log.Write(row);
  log.Flush();
  EXPECT_EQ(ReadFile(a.log), kTitle);
  log.Close();
  EXPECT_EQ(ReadFile(a.log), kTitle + one);
}

// What a log made of rows of every kind leaves behind: the file set aside
// half-way, the file at the end, the error log, the console, the rows lost.
struct LogOutcome {
  std::string setAside, last, errors, console;
  uint64_t lost = 0;
};

LogOutcome WriteMixedRows(bool onThread, bool diskFull) {
  LogAt a("09:31");
  Nimbrel& app = *a.n.app;
  std::snprintf(app.diag.errPath, sizeof app.diag.errPath, "%s", a.dir.File("err.log").c_str());
  app.diag.FormatLine(u"");
  EXPECT_EQ(app.diag.ErrLogWrite(0), 0);
  AccessLog& log = app.accessLog;
  log.SetWriteAtBytes(300);
  log.SetRetryInterval(600000);  // no try again within the test: both ways call the file alike
  if (onThread) log.WriteOnThread(7);
  std::optional<test::FullDisk> full;
  if (diskFull) full.emplace(a.log);
  const std::u16string names[] = {u"plain.txt", u"caf\u00e9.txt", u"\U0001F600.txt",
                                  u"say \"hi\".txt", u"=1+1.txt"};
  for (int i = 0; i < 60; ++i) {
    AccessRow row;
    row.fileAccess = true;
    row.sec = kFixedNow + i;
    row.usec = i;
    row.sessionId = 1000u + static_cast<uint64_t>(i);
    row.clientIp = u"10.0.0.2";
    row.serverIp = u"10.0.0.1";
    row.sharePath = u"\\\\srv\\share\\";
    row.name = names[i % 5];
    row.status = kStatusView;
    log.Write(row);
    if (i % 4 == 3) log.Flush();
    if (i == 30) {
      a.clock = kFixedNow + 60;  // 09:31:05: set aside
      ServiceLogs(app);
    }
  }
  log.Close();
  if (full) full->End();
  app.diag.CloseLogs();
  std::string console = a.n.console.Text();
  for (size_t at; (at = console.find(a.dir.path().string())) != std::string::npos;)
    console.replace(at, a.dir.path().string().size(), "<DIR>");
  return {ReadFile(a.dir.File("Nimbrel261211093105.log")), ReadFile(a.log),
          ReadFile(a.dir.File("err.log")), console, log.rowsLost()};
}

// Rows formed and written on the log's own thread leave the files, and say
// what they met (characters outside the code page, a full disk, rows kept
// and dropped), exactly as rows written on the caller's thread.
TEST(AccessLogOnThread, LeavesWhatTheCallersThreadWould) {
  for (bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "disk full" : "disk fine");
    const LogOutcome here = WriteMixedRows(false, diskFull);
    const LogOutcome there = WriteMixedRows(true, diskFull);
    EXPECT_EQ(there.setAside, here.setAside);
    EXPECT_EQ(there.last, here.last);
    EXPECT_EQ(there.errors, here.errors);
    EXPECT_EQ(there.console, here.console);
    EXPECT_EQ(there.lost, here.lost);
    // Both ways met what the case is about.
    EXPECT_NE(here.errors.find("outside code page 932 written as '?'"), std::string::npos);
    if (diskFull) {
      EXPECT_NE(here.errors.find("access log cannot be written"), std::string::npos) << here.errors;
      EXPECT_NE(here.errors.find("further rows are dropped"), std::string::npos) << here.errors;
      EXPECT_GT(here.lost, 0u);
    } else {
      EXPECT_EQ(here.lost, 0u);
      EXPECT_GT(here.setAside.size(), kTitle.size() + 1000);
      EXPECT_GT(here.last.size(), kTitle.size() + 1000);
    }
  }
}

TEST(Rotation, ReopenOnRequestBeginsAFileWhereTheOldOneWasMoved) {
  LogAt a;
  std::filesystem::rename(a.log, a.dir.File("Nimbrel.log.1"));
  ServiceLogs(*a.n.app);  // no request: nothing happens
  EXPECT_FALSE(std::filesystem::exists(a.log));
  a.n.app->rotation.reopenRequested = true;
  ServiceLogs(*a.n.app);
  EXPECT_FALSE(a.n.app->rotation.reopenRequested);
  EXPECT_EQ(ReadFile(a.log), kTitle);
  EXPECT_EQ(a.n.app->rotation.reopened, 1u);
  EXPECT_NE(a.n.console.Text().find("INFO : logs reopened\n"), std::string::npos);
  a.n.app->accessLog.Close();
}

TEST(Rotation, NothingIsAskedWithoutTheKeys) {
  LogAt a;
  EXPECT_EQ(a.n.app->rotation.nextAt, 0);
  EXPECT_EQ(a.n.app->rotation.sizeLimit, 0u);
  a.clock += int64_t{86400} * 2;
  ServiceLogs(*a.n.app);
  EXPECT_EQ(a.n.app->rotation.setAside, 0u);
  a.n.app->accessLog.Close();
}

}  // namespace
}  // namespace nbl
