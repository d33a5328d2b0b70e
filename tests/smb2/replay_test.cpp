// Real traffic without the lab: the captures recorded from the lab's Samba
// server and smbclient, replayed through the whole pipeline.
#include "tools/replay/replay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/logrows.h"
#include "tests/support/nimbrel_fixture.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;

std::string TreeIdOf(const std::string& sessionsJson, const std::string& service) {
  auto j = nlohmann::json::parse(ReadFile(sessionsJson));
  for (const auto& [key, tcon] : j["tcons"].items())
    if (tcon["service"] == service) return tcon["tcon_id"].get<std::string>();
  return "?";
}

class RecordedCapture : public ::testing::TestWithParam<const char*> {};

// One recorded capture replayed in a fresh folder with the given debug level,
// on a machine that holds none of the server's files and resolves no names.
struct RecordedReplay {
  RecordedReplay(const std::string& name, int dbgMode) {
    const std::string base = std::string(NBL_TEST_DATA "/") + name;
    test::WriteFile(dir.File("Nimbrel.ini"),
                    "[Option]\nDBGmode=" + std::to_string(dbgMode) + "\nPrintMode=0\n");
    o.folder = dir.path().string();
    o.capture = base + ".pcap";
    o.sessions = base + ".sessions.json";
    auto app = std::make_unique<Nimbrel>();
    app->console.out = console.out();
    app->console.in = nullptr;
    app->files = std::make_unique<test::FakeFileSystem>();  // the files are long gone
    app->resolveName = [](const char*, char* host, size_t cap) {
      std::memset(host, 0, cap);
      return -2;
    };
    std::string why;
    code = Replay(o, *app, &why);
    EXPECT_EQ(code, 0) << why;
    app->diag.CloseLogs();
  }
  TempDir dir;
  ReplayOptions o;
  test::ConsoleCapture console;
  int code = -1;
};

TEST_P(RecordedCapture, GivesTheTreeRowsOfTheScenario) {
  RecordedReplay run(GetParam(), 5);
  ASSERT_EQ(run.code, 0);
  const ReplayOptions& o = run.o;
  const TempDir& dir = run.dir;
  std::string log = ReadFile(dir.File("Nimbrel.log"));
  std::string debug = ReadFile(dir.File("NimbrelDBG.log"));
  // Both directions were seen and handled.
  EXPECT_NE(debug.find("==== SMB Packet Recv ===="), std::string::npos);
  EXPECT_NE(debug.find("==== SMB Packet Send ===="), std::string::npos);

  // Every row names the server, the client and Samba's user; none is for IPC$.
  std::istringstream rows(log);
  std::string row;
  std::getline(rows, row);  // title
  std::string dataAccess;
  while (std::getline(rows, row)) {
    EXPECT_EQ(row.find("IPC"), std::string::npos) << row;
    EXPECT_NE(row.find(",10.99.0.1,445,10.99.0.2,"), std::string::npos) << row;
    EXPECT_NE(row.find(",labuser,"), std::string::npos) << row;
    if (dataAccess.empty() && row.find(",Access,") != std::string::npos &&
        row.find("\\\\10.99.0.1\\data\\") != std::string::npos)
      dataAccess = row;
  }
  // The tree-connect Access row carries the tree id the server assigned.
  std::string tree = dataAccess;
  for (int field = 0; field < 4; ++field) tree = tree.substr(tree.find(',') + 1);
  EXPECT_EQ(tree.substr(0, tree.find(',')), TreeIdOf(o.sessions, "data")) << dataAccess;
  EXPECT_NE(log.find(",Connect,"), std::string::npos);
  EXPECT_NE(log.find("\\\\10.99.0.1\\data\\\r\n"), std::string::npos);
  EXPECT_NE(log.find("\\\\10.99.0.1\\second\\\r\n"), std::string::npos);
  EXPECT_NE(log.find(",DisConnect,"), std::string::npos);
}

// On a machine that does not hold the server's files, the kinds come from
// what the wire showed of each open: the scenario's put, gets, overwrite,
// rename, delete, mkdir and rmdir, in order.
TEST_P(RecordedCapture, ReplayElsewhereGivesTheKindsThatHappened) {
  RecordedReplay run(GetParam(), 0);
  ASSERT_EQ(run.code, 0);
  const TempDir& dir = run.dir;
  std::string kinds;
  for (const std::vector<std::string>& c : test::AccessLogRows(ReadFile(dir.File("Nimbrel.log")))) {
    if (c.size() != 16 || c[15].find("\\data\\") == std::string::npos) continue;
    kinds += c[14] + " " + c[15].substr(c[15].find("\\data\\") + 6) + "\n";
  }
  EXPECT_EQ(kinds,
            "New report.txt\n"     // put
            "View report.txt\n"    // get
            "Open report.txt\n"    // get again
            "Write report.txt\n"   // put over it
            "View report.txt\n"    // open
            "Delete report.txt\n"  // its name goes in the rename
            "Rename report.txt >> report-renamed.txt\n"
            "Delete report-renamed.txt\n"  // del (delete on close)
            "New newdir\n"                 // mkdir
            "Delete newdir\n");            // rmdir (disposition)
}

INSTANTIATE_TEST_SUITE_P(Lab, RecordedCapture,
                         ::testing::Values("smb2-ts", "smb3-ts", "smb2-nots"));

// A replay looks at no file of this machine unless asked to (--disk): a share
// of the same name here could hold a file of the same name, in its state of
// today. A file this test made stands for such a file.
TEST(ReplayDisk, LooksAtThisMachinesFilesOnlyWhenAsked) {
  struct Case {
    bool disk;
    int want;  // what the replay's view of the disk says of the file
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk ? "--disk" : "default");
    TempDir dir;
    test::WriteFile(dir.File("Nimbrel.ini"), "[Option]\nDBGmode=0\nPrintMode=0\n");
    const std::string here = dir.File("here.txt");
    test::WriteFile(here, "a file of this machine");
    ReplayOptions o;
    o.folder = dir.path().string();
    o.capture = std::string(NBL_TEST_DATA "/smb2-ts.pcap");
    o.sessions = std::string(NBL_TEST_DATA "/smb2-ts.sessions.json");
    o.disk = c.disk;
    test::ConsoleCapture console;
    auto app = std::make_unique<Nimbrel>();
    app->console.out = console.out();
    app->console.in = nullptr;
    std::string why;
    ASSERT_EQ(Replay(o, *app, &why), 0) << why;
    app->diag.CloseLogs();
    EXPECT_EQ(app->Files().FindFileOrFolder(std::u16string(here.begin(), here.end())), c.want);
  }
}

}  // namespace
}  // namespace nbl
