// Alerts on bursts of changes and on canary files: a table of row sequences
// and the alerts each must raise, in order.
#include "capture/output/alertwatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;

// Sink that drops every access row and keeps each alert in arrival order, so that a test can
// compare them with its table by index.
class Collect : public RowSink {
 public:
  void Write(const AccessRow&) override {}
  void WriteAlert(const AlertRecord& a) override { alerts.push_back(a); }
  std::vector<AlertRecord> alerts;
};

// A watch whose error log and console go to files of its own.
struct Watched {
  // The console writes to an anonymous temporary file and the error log to err.log in this watch's
  // own folder, so no two runs share output. The watch is configured last, once the diag it
  // reports to is set up.
  explicit Watched(const AlertSettings& s = {}) : conOut(std::tmpfile()) {
    console.out = conOut;
    std::strcpy(diag.errPath, dir.File("err.log").c_str());
    diag.ErrLogWrite(0);
    watch.Configure(s);
  }
  ~Watched() { std::fclose(conOut); }
  // Closes the logs before reading, so that what the watch wrote to err.log is in the file when it
  // is read back.
  std::string ErrorLog() {
    diag.CloseLogs();
    return ReadFile(dir.File("err.log"));
  }

  TempDir dir;
  int32_t zero = 0;
  std::FILE* conOut;
  Console console;
  // Declared after zero and console and before watch. Members are built in declaration order, so
  // each object here exists before whatever is made from it.
  Diag diag{{zero, zero, zero, zero}, console};
  Collect out;
  AlertWatch watch{diag, out};
};

// One step: rows (n of them, `gapMs` apart, from `atMs`) or a tick at `atMs`.
struct Step {
  int64_t atMs;
  int n = 0;  // 0: a tick
  int32_t status = kStatusDelete;
  const char16_t* user = u"alice";
  int64_t gapMs = 10;
  const char16_t* name = u"f";  // each row's name is this and its number
};

// An alert as the table states it: kind, phase, user, count, total.
struct Want {
  AlertKind kind;
  AlertPhase phase;
  const char16_t* user;
  uint64_t count;
  uint64_t total;
};

struct BurstCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<Want> want;
  // The loop below applies it to deletes, renames and writes alike; 0 watches none of them.
  uint32_t threshold = 10;
};

// Used only in failure messages: each non-ASCII unit becomes '?'.
std::string ToUtf8(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

constexpr int64_t kBase = 1'700'000'000'000;  // ms

AccessRow RowOf(const Step& s, int i) {
  AccessRow r;
  r.fileAccess = true;
  // Split into seconds and microseconds: atMs 0, i 3 and gapMs 500 give 1500 ms past kBase, so sec
  // is 1'700'000'001 and usec is 500000.
  const int64_t ms = kBase + s.atMs + i * s.gapMs;
  r.sec = ms / 1000;
  r.usec = static_cast<int32_t>(ms % 1000) * 1000;
  r.userName = s.user;
  r.clientIp = u"10.99.0.2";
  r.clientName = u"labclient";
  r.shareName = u"data";
  r.sharePath = u"/srv/data/";
  r.status = s.status;
  // The name ends with the last digit of i, so row 12 of "f" is "f2"; names repeat every ten rows.
  r.name = std::u16string(s.name) + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
  // Only the name "renamed-away" marks the row as the old name of a renamed file.
  r.renamedAway = std::u16string_view(s.name) == u"renamed-away";
  return r;
}

// Each case runs on a fresh Watched with a 10 s window. A step with rows writes them and a step
// without rows ticks the clock; Finish then closes the run, and the alerts are compared in order.
TEST(AlertWatch, Bursts) {
  constexpr int32_t kRen = kStatusRename, kWr = kStatusWrite, kNew = kStatusNew;
  // Rows 1112 ms apart put the tenth at 10008 ms, just past the window opened by the first. Five
  // writes and five new files add up to one writes alert of 10. Alice counts 6+4 = 10 but bob only
  // 6+3 = 9.
  const BurstCase cases[] = {
      {"exactly the threshold within the window raises; a tick past the window ends it",
       {{0, 10}, {20000}},
       {{AlertKind::kDeletes, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kDeletes, AlertPhase::kEnded, u"alice", 0, 10}}},
      {"one below the threshold raises nothing", {{0, 9}, {20000}}, {}},
      {"the threshold spread just beyond the window raises nothing",
       {{0, 10, kStatusDelete, u"alice", 1112}, {30000}},
       {}},
      {"two users interleaved count apart",
       {{0, 6, kStatusDelete, u"alice"},
        {100, 6, kStatusDelete, u"bob"},
        {200, 4, kStatusDelete, u"alice"},
        {300, 3, kStatusDelete, u"bob"},
        {20000}},
       {{AlertKind::kDeletes, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kDeletes, AlertPhase::kEnded, u"alice", 0, 10}}},
      {"a burst crossing a window edge: one follow-up per window, then the end with totals",
       {{0, 30, kStatusDelete, u"alice", 500}, {40000}},
       // rows at 0..14.5 s: raised at 4.5 s (the 10th), continues at 14.5 s (20 since)
       {{AlertKind::kDeletes, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kDeletes, AlertPhase::kContinues, u"alice", 20, 30},
        {AlertKind::kDeletes, AlertPhase::kEnded, u"alice", 0, 30}}},
      {"renames, writes and new files are their own kinds; views count nowhere",
       {{0, 10, kRen}, {0, 5, kWr}, {100, 5, kNew}, {200, 50, kStatusView}, {20000}},
       {{AlertKind::kRenames, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kWrites, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kRenames, AlertPhase::kEnded, u"alice", 0, 10},
        {AlertKind::kWrites, AlertPhase::kEnded, u"alice", 0, 10}}},
      {"a pause as long as the window begins a new burst",
       {{0, 10}, {30000, 10}, {60000}},
       {{AlertKind::kDeletes, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kDeletes, AlertPhase::kEnded, u"alice", 0, 10},
        {AlertKind::kDeletes, AlertPhase::kRaised, u"alice", 10, 10},
        {AlertKind::kDeletes, AlertPhase::kEnded, u"alice", 0, 10}}},
      {"a zero threshold watches nothing", {{0, 50}, {20000}}, {}, 0},
      {"the old names of renamed files are no deletes",
       {{0, 10, kStatusDelete, u"alice", 10, u"renamed-away"}, {20000}},
       {}},
  };
  for (const BurstCase& c : cases) {
    AlertSettings s;
    s.deletes = s.renames = s.writes = c.threshold;
    s.windowSec = 10;
    Watched w(s);
    Collect& out = w.out;
    AlertWatch& watch = w.watch;
    for (const Step& step : c.steps) {
      // A tick takes the step's time; rows carry their own times from RowOf.
      if (step.n == 0) watch.Tick(kBase + step.atMs);
      for (int i = 0; i < step.n; ++i) watch.Write(RowOf(step, i));
    }
    watch.Finish();
    ASSERT_EQ(out.alerts.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const AlertRecord& a = out.alerts[i];
      const Want& w = c.want[i];
      EXPECT_EQ(a.kind, w.kind) << c.what << " #" << i;
      EXPECT_EQ(a.phase, w.phase) << c.what << " #" << i;
      EXPECT_EQ(a.user, w.user) << c.what << " #" << i;
      EXPECT_EQ(a.count, w.count) << c.what << " #" << i;
      EXPECT_EQ(a.total, w.total) << c.what << " #" << i;
      // Every alert carries the client and share of the rows that raised it.
      EXPECT_EQ(a.clientIp, u"10.99.0.2");
      EXPECT_EQ(a.share, u"data");
    }
  }
}

// Four renames at the same instant reach the threshold of 4 and raise exactly one alert.
TEST(AlertWatch, NamesTheFilesAndTheCommonExtension) {
  AlertSettings s;
  s.renames = 4;
  Watched w(s);
  Collect& out = w.out;
  AlertWatch& watch = w.watch;
  const char16_t* names[] = {u"a.doc >> a.doc.locked", u"sub/b.xls >> sub/b.xls.LOCKED",
                             u"c.txt >> c.bak", u"d.pdf >> d.pdf.locked"};
  // Every row gets the same time from RowOf(step, 0); its name is then replaced by a rename text,
  // "old >> new".
  Step step{0, 1, kStatusRename};
  for (int i = 0; i < 4; ++i) {
    AccessRow r = RowOf(step, 0);
    r.name = names[i];
    watch.Write(r);
  }
  ASSERT_EQ(out.alerts.size(), 1u);
  // The first and last files are the share path followed by the row's name.
  EXPECT_EQ(out.alerts[0].firstFile, u"/srv/data/a.doc >> a.doc.locked");
  EXPECT_EQ(out.alerts[0].lastFile, u"/srv/data/d.pdf >> d.pdf.locked");
  // Expected ".locked" even though one name ends in ".LOCKED" and another in ".bak".
  EXPECT_EQ(out.alerts[0].extension, u".locked");
  EXPECT_EQ(out.alerts[0].threshold, 4u);
  // windowSec is left unset here, so 10 is the settings' default.
  EXPECT_EQ(out.alerts[0].windowSec, 10u);
  const std::string err = w.ErrorLog();
  EXPECT_NE(err.find("[Alert] renames raised : user alice : client 10.99.0.2 (labclient) : share "
                     "data : 4 in 10 s (threshold 4)"),
            std::string::npos)
      << err;
  // Lines in the error log end in CR LF.
  EXPECT_NE(err.find(": extension .locked\r\n"), std::string::npos) << err;
}

TEST(AlertWatch, Canaries) {
  struct CanaryCase {
    const char16_t* name;
    int32_t status;
    bool alert;
  } cases[] = {
      {u"~$canary1.docx", kStatusView, true},
      {u"dir/~$CANARY-x.DOCX", kStatusWrite, true},
      {u"trap.txt", kStatusDenied, true},
      {u"~$canary1.docx", kStatusNotFind, false},  // no such file: nothing touched
      {u"report.docx", kStatusView, false},
      {u"x.docx >> ~$canary9.docx", kStatusRename, true},
      {u"~$canary9.docx >> x.docx", kStatusRename, true},
      {u"~$canary.docx.bak", kStatusView, false},
  };
  for (const CanaryCase& c : cases) {
    AlertSettings s;
    // The pattern list has spaces around its entries and an empty last entry. Matches ignore case
    // and any folder before the name, and either side of a rename counts. The name must end where
    // the pattern ends, so "~$canary.docx.bak" is no match.
    s.canaries = " ~$canary*.docx | trap.txt |";
    Watched w(s);
    Collect& out = w.out;
    AlertWatch& watch = w.watch;
    Step step{0, 1, c.status};
    AccessRow r = RowOf(step, 0);
    r.name = c.name;
    watch.Write(r);
    watch.Finish();
    ASSERT_EQ(out.alerts.size(), c.alert ? 1u : 0u) << ToUtf8(c.name);
    if (c.alert) {
      EXPECT_EQ(out.alerts[0].kind, AlertKind::kCanary);
      EXPECT_EQ(out.alerts[0].lastFile, u"/srv/data/" + std::u16string(c.name));
    }
  }
}

// Five views of the bait, from 0 to 400 ms: the first raises at once with count 1, and the other
// four are held until the 10 s window has passed.
TEST(AlertWatch, CanaryAlertsAtMostOncePerWindowNothingLost) {
  AlertSettings s;
  s.canaries = "bait*";
  Watched w(s);
  Collect& out = w.out;
  AlertWatch& watch = w.watch;
  for (int i = 0; i < 5; ++i)
    watch.Write(RowOf({i * 100, 1, kStatusView, u"alice", 10, u"bait"}, 0));
  ASSERT_EQ(out.alerts.size(), 1u);
  watch.Tick(kBase + 11000);  // the held accesses go out once the window has passed
  ASSERT_EQ(out.alerts.size(), 2u);
  EXPECT_EQ(out.alerts[0].count, 1u);
  EXPECT_EQ(out.alerts[1].count, 4u);
}

// With room for two keys, alice's running burst keeps its place while single deletes from four
// other users pass through.
TEST(AlertWatch, KeysAreBoundedAndBurstsKept) {
  AlertSettings s;
  s.deletes = 3;
  Watched w(s);
  Collect& out = w.out;
  AlertWatch& watch = w.watch;
  watch.SetKeyLimit(2);
  Step a{0, 3, kStatusDelete, u"alice"};
  for (int i = 0; i < 3; ++i) watch.Write(RowOf(a, i));  // alice's burst runs
  // u1 takes the free key; u2, u3 and u4 each evict the one before, which makes 3 evictions.
  Step others{100, 1, kStatusDelete, u"x"};
  const char16_t* users[] = {u"u1", u"u2", u"u3", u"u4"};
  for (const char16_t* u : users) {
    others.user = u;
    watch.Write(RowOf(others, 0));
  }
  EXPECT_EQ(watch.counters().keysEvicted, 3u);  // each new user made way for the last one
  for (int i = 0; i < 3; ++i) watch.Write(RowOf({200, 3, kStatusDelete, u"alice"}, i));
  watch.Finish();
  ASSERT_FALSE(out.alerts.empty());
  EXPECT_EQ(out.alerts.back().user, u"alice");
  EXPECT_EQ(out.alerts.back().phase, AlertPhase::kEnded);
  EXPECT_EQ(out.alerts.back().total, 6u);  // alice's window was never given up
}

// sh runs the command, which copies its input into got.json, so the alert's JSON text ends up in
// that file.
TEST(AlertWatch, CommandGetsTheAlertOnItsInput) {
  TempDir dir;
  const std::string got = dir.File("got.json");
  Watched w;
  AlertWatch& watch = w.watch;
  AlertSettings s;
  s.canaries = "bait";
  // The alert's text reaches the command only on its input, never its arguments.
  s.command = "sh -c \"cat > '" + got + "'\"";
  watch.Configure(s);
  AccessRow r = RowOf({0, 1, kStatusView}, 0);
  r.name = u"bait";
  // A user name holding a quote and shell text: it must appear in the file as escaped JSON text
  // and never act in the shell.
  r.userName = u"mallory\"; rm -rf /";
  watch.Write(r);
  watch.Finish();
  EXPECT_EQ(watch.counters().commandsRun, 1u);
  EXPECT_EQ(watch.counters().commandsFailed, 0u);
  // A capture begun again runs its alerts' commands too.
  watch.Configure(s);
  watch.Write(r);
  watch.Finish();
  EXPECT_EQ(watch.counters().commandsRun, 2u);
  // The redirection truncates got.json on each run, so the file holds the second alert's text.
  std::string text = ReadFile(got);
  EXPECT_NE(text.find("\"type\":\"alert\""), std::string::npos) << text;
  EXPECT_NE(text.find("mallory\\\"; rm -rf /"), std::string::npos) << text;
}

}  // namespace
}  // namespace nbl
