#include "capture/frame/rotation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "capture/frame/nimbrel.h"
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
  a.clock += 86400 * 2;
  ServiceLogs(*a.n.app);
  EXPECT_EQ(a.n.app->rotation.setAside, 0u);
  a.n.app->accessLog.Close();
}

}  // namespace
}  // namespace nbl
