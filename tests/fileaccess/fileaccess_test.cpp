#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::ConnectRequest;
using test::ConnectResponse;
using test::CreateRequest;
using test::CreateResponse;
using test::FrameSpec;
using test::NimbrelInDir;
using test::ProgramRun;
using test::RenameRequest;
using test::WithId;

const int64_t kNow = test::kFixedNow;
const std::string kHead =
    "20261211 09:30:05.000000,Access,65279,4369,5,10.99.0.1,445,10.99.0.2,49152,,labuser,2,30,";

// A connected tree (\\srv\share\, tree 5), then the given requests.
std::vector<FrameSpec> OnTree(std::vector<FrameSpec> requests) {
  std::vector<FrameSpec> frames = {ConnectRequest(u"\\\\srv\\share"), ConnectResponse(5)};
  frames.insert(frames.end(), requests.begin(), requests.end());
  return frames;
}

// The file rows of a run: the Access rows after the tree connect's.
std::vector<std::string> FileRows(const ProgramRun& run) {
  std::vector<std::string> rows;
  size_t at = 0;
  int line = 0;
  while (at < run.rows.size()) {
    size_t end = run.rows.find("\r\n", at);
    std::string row = run.rows.substr(at, end - at);
    if (line++ >= 2 && row.find(",Access,") != std::string::npos) rows.push_back(row);
    at = end + 2;
  }
  return rows;
}

// Files of \\srv\share\ as the fake file system shows them.
void Files(NimbrelInDir& n) {
  n.files->Add(u"\\\\srv\\share\\old.txt", 0x20, kNow - 100, kNow - 60, kNow - 60);
  n.files->Add(u"\\\\srv\\share\\docs\\plan.txt", 0x21, kNow - 100, kNow - 60, kNow - 60);
  n.files->Add(u"\\\\srv\\share\\docs\\plan.txt:other", 0x20, kNow - 100, kNow - 60, kNow - 60);
  n.files->Add(u"\\\\srv\\share\\Backup\\LSARPC.txt", 0x20, kNow - 100, kNow - 60, kNow - 60);
  n.files->Add(u"\\\\srv\\share\\dir", 0x10, kNow - 100, kNow - 60, kNow - 60);
}

// A request and the server's answer to it.
std::vector<FrameSpec> Answered(FrameSpec request, FrameSpec answer) {
  return {request, answer};
}

FrameSpec SetInfoResponse(uint64_t messageId, uint32_t status = 0) {
  FrameSpec s;
  s.Response();
  s.command = 0x0011;
  s.sessionId = test::kSession;
  s.treeId = 5;
  s.messageId = messageId;
  s.status = status;
  s.body = test::Bytes(status == 0 ? 2 : 9, 0);
  s.body[0] = status == 0 ? 2 : 9;
  return s;
}

// An interim answer: the server goes on with the request and answers later.
FrameSpec Pending(uint64_t messageId) {
  FrameSpec s = CreateResponse(messageId, 0x00000103);
  s.flags |= 0x2;  // async
  return s;
}

TEST(FileRequests, WhichRequestsGetARow) {
  const std::u16string longName(600, u'n');
  const FrameSpec opened = CreateResponse(0);
  struct Case {
    const char* name;
    std::vector<FrameSpec> frames;
    std::string want;  // the row's tail from the Attributes column; "" for no row
  } cases[] = {
      {"a viewed file", Answered(CreateRequest(u"old.txt"), opened),
       "A,View,\\\\srv\\share\\old.txt"},
      {"a created file the disk no longer shows",
       Answered(CreateRequest(u"new.txt"), CreateResponse(0, 0, 2)),
       ",New,\\\\srv\\share\\new.txt"},
      {"refused: access denied, though the file is there",
       Answered(CreateRequest(u"old.txt"), CreateResponse(0, 0xC0000022)),
       ",Denied,\\\\srv\\share\\old.txt"},
      {"refused: a sharing violation",
       Answered(CreateRequest(u"old.txt"), CreateResponse(0, 0xC0000043)),
       ",Denied,\\\\srv\\share\\old.txt"},
      {"refused: not found", Answered(CreateRequest(u"gone.txt"), CreateResponse(0, 0xC0000034)),
       ",NotFind,\\\\srv\\share\\gone.txt"},
      {"refused: path not found",
       Answered(CreateRequest(u"no\\gone.txt"), CreateResponse(0, 0xC000003A)),
       ",NotFind,\\\\srv\\share\\no\\gone.txt"},
      {"an interim answer waits for the final one",
       {WithId(CreateRequest(u"old.txt"), 7), Pending(7), CreateResponse(7)},
       "A,View,\\\\srv\\share\\old.txt"},
      {"an interim answer, then a refusal",
       {WithId(CreateRequest(u"old.txt"), 7), Pending(7), CreateResponse(7, 0xC0000022)},
       ",Denied,\\\\srv\\share\\old.txt"},
      {"no answer seen: the disk alone",
       {CreateRequest(u"old.txt")},
       "A,View,\\\\srv\\share\\old.txt"},
      {"a name of any length, cut in the log and marked",
       Answered(CreateRequest(longName, 5, 1200), opened),
       ",View,\\\\srv\\share\\" + std::string(511, 'n') + "<cut>"},
      {"the Zone.Identifier stream is cut",
       Answered(CreateRequest(u"docs\\plan.txt:Zone.Identifier"), opened),
       "A|R,View,\\\\srv\\share\\docs\\plan.txt"},
      {"another stream is kept", Answered(CreateRequest(u"docs\\plan.txt:other"), opened),
       "A,View,\\\\srv\\share\\docs\\plan.txt:other"},
      {"a file named like a pipe", Answered(CreateRequest(u"srvsvc"), opened),
       ",View,\\\\srv\\share\\srvsvc"},
      {"a pipe name inside a name", Answered(CreateRequest(u"samreport.xlsx"), opened),
       ",View,\\\\srv\\share\\samreport.xlsx"},
      {"a pipe name as a folder", Answered(CreateRequest(u"samr\\secret.docx"), opened),
       ",View,\\\\srv\\share\\samr\\secret.docx"},
      {"a pipe name in another case", Answered(CreateRequest(u"Backup\\LSARPC.txt"), opened),
       "A,View,\\\\srv\\share\\Backup\\LSARPC.txt"},
      {"the share root", Answered(CreateRequest(u""), opened), ""},
      {"a folder", Answered(CreateRequest(u"dir"), opened), "D,View,\\\\srv\\share\\dir"},
      {"a rename of an open not seen", Answered(RenameRequest(u"new.txt"), SetInfoResponse(0)),
       ",Rename,\\\\srv\\share\\<unknown> >> new.txt"},
      {"a refused rename", Answered(RenameRequest(u"new.txt"), SetInfoResponse(0, 0xC0000022)),
       ",Denied,\\\\srv\\share\\<unknown> >> new.txt"},
      {"another information class", {RenameRequest(u"new.txt", 5, 4)}, ""},
      {"a control character cannot split the row", Answered(CreateRequest(u"a\r\nb.txt"), opened),
       ",View,\\\\srv\\share\\a??b.txt"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run(OnTree(c.frames), "", Files);
    std::vector<std::string> rows = FileRows(run);
    if (c.want.empty()) {
      EXPECT_TRUE(rows.empty()) << run.rows;
    } else {
      ASSERT_EQ(rows.size(), 1u) << run.rows;
      EXPECT_EQ(rows[0], kHead + c.want);
    }
  }
}

// Rows that waited for an answer that never came are written all the same,
// and the end-of-run report counts them; so are refusals.
TEST(FileRequests, AnswersNotSeenAndRefusalsAreCounted) {
  ProgramRun run(OnTree({WithId(CreateRequest(u"old.txt"), 1), Pending(1),
                         WithId(CreateRequest(u"old.txt"), 2), CreateResponse(2, 0xC0000022),
                         WithId(CreateRequest(u"a.txt"), 3)}),
                 "", Files);
  EXPECT_EQ(FileRows(run).size(), 3u) << run.rows;
  EXPECT_NE(run.console.find("opens and renames 1;"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("rows without the server's answer 2,"), std::string::npos)
      << run.console;
}

TEST(FileRequests, OversizedNameIsReported) {
  ProgramRun run(OnTree({CreateRequest(std::u16string(300, u'n'), 5, 600)}), "DBGmode=2\n", Files);
  EXPECT_NE(run.errors.find("[Warn]: SMB2_CTRATE_REQUEST CTRATE_REQUEST->NameLength=600\r\n"),
            std::string::npos);
  EXPECT_NE(run.debug.find("<< BF sBuffer = " + std::string(128, 'n') + " ("), std::string::npos);
}

TEST(FileRequests, ShortSetInfoIsIgnored) {
  FrameSpec exact = RenameRequest(u"");
  exact.body.resize(51);  // 51 bytes and a length of 0
  ProgramRun run(OnTree({exact}), "DBGmode=2\n", Files);
  EXPECT_TRUE(FileRows(run).empty());
  EXPECT_NE(run.debug.find("<< Recv Size Short\r\n"), std::string::npos);
}

TEST(FileRequests, RepeatedViewsBecomeOpenUntilAnotherConnectionComesBetween) {
  FrameSpec other = CreateRequest(u"old.txt");
  other.srcPort = 50000;  // another connection of the same client
  FrameSpec otherAck;     // the server's TCP acknowledgement of it
  otherAck.smbHeader = false;
  otherAck.Response();
  otherAck.dstPort = 50000;
  ProgramRun chain(
      OnTree({CreateRequest(u"old.txt"), CreateRequest(u"old.txt"), CreateRequest(u"old.txt")}), "",
      Files);
  std::vector<std::string> rows = FileRows(chain);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find(",View,"), std::string::npos);
  EXPECT_NE(rows[1].find(",Open,"), std::string::npos);
  EXPECT_NE(rows[2].find(",Open,"), std::string::npos);

  ProgramRun broken(OnTree({CreateRequest(u"old.txt"), other, otherAck, CreateRequest(u"old.txt"),
                            CreateRequest(u"old.txt")}),
                    "", Files);
  rows = FileRows(broken);
  ASSERT_EQ(rows.size(), 4u) << broken.rows;
  EXPECT_NE(rows[0].find(",View,"), std::string::npos);
  EXPECT_NE(rows[1].find(",View,"), std::string::npos);  // the other connection's own first
  EXPECT_NE(rows[2].find(",View,"), std::string::npos);
  EXPECT_NE(rows[3].find(",Open,"), std::string::npos);
}

// A rename of the open with this FileId.
FrameSpec RenameOf(const std::u16string& name, uint64_t fileId, uint64_t messageId) {
  FrameSpec s = WithId(RenameRequest(name), messageId);
  for (int i = 0; i < 8; ++i) {
    s.body[16 + i] = static_cast<uint8_t>(fileId >> (8 * i));
    s.body[24 + i] = static_cast<uint8_t>(fileId >> (8 * i));
  }
  return s;
}

TEST(FileRequests, ARenameJoinsTheNameOfItsOwnOpenOnly) {
  const std::u16string longName(300, u'x');
  ProgramRun run(
      OnTree({WithId(CreateRequest(u"a\\old.txt"), 1), CreateResponse(1, 0, 1, 0x77),
              WithId(CreateRequest(u"gone.txt"), 2), CreateResponse(2, 0, 1, 0x78),
              RenameOf(u"a\\new.txt", 0x77, 3), SetInfoResponse(3), RenameOf(u"b.txt", 0x99, 4),
              SetInfoResponse(4), WithId(CreateRequest(longName), 5), CreateResponse(5, 0, 1, 0x79),
              RenameOf(longName + u"y", 0x79, 6), SetInfoResponse(6)}),
      "", Files);
  std::vector<std::string> rows = FileRows(run);
  ASSERT_EQ(rows.size(), 6u) << run.rows;
  EXPECT_EQ(rows[2], kHead + ",Rename,\\\\srv\\share\\a\\old.txt >> a\\new.txt");
  // The handle's open was not seen: the Delete row before it is another file.
  EXPECT_EQ(rows[3], kHead + ",Rename,\\\\srv\\share\\<unknown> >> b.txt");
  // A long pair keeps both names up to the log's bound, then says it was cut.
  EXPECT_EQ(rows[5], kHead + ",Rename,\\\\srv\\share\\" + std::string(300, 'x') + " >> " +
                         std::string(511 - 304, 'x') + "<cut>");
}

TEST(FileRequests, TreeNeverConnectedSaysTheShareIsUnknown) {
  ProgramRun run({CreateRequest(u"old.txt", 9)}, "DBGmode=0\n", Files);
  EXPECT_EQ(run.rows,
            "20261211 09:30:05.000000,Access,65279,4369,9,10.99.0.1,445,10.99.0.2,49152,,labuser,"
            "2,30,,NotFind,<unknown share>\\old.txt\r\n");
  EXPECT_NE(run.errors.find("[Warn]: NBL_CheckExistFileOrFolder Not Find Error.\r\n"),
            std::string::npos);
  EXPECT_NE(run.console.find("rows without a share 1;"), std::string::npos) << run.console;
  // With the server's answer the wire tells the kind, not the missing share.
  ProgramRun answered({CreateRequest(u"old.txt", 9), CreateResponse(0, 0, 2, 0, 9)}, "DBGmode=0\n",
                      Files);
  EXPECT_NE(answered.rows.find(",New,<unknown share>\\old.txt\r\n"), std::string::npos)
      << answered.rows;
}

// A tree connected before the program started: the server's list of tree
// connects names its share, so its rows read as if the connect had been seen.
TEST(FileRequests, TreesFromBeforeTheStartAreNamedByTheServer) {
  auto trees = [](NimbrelInDir& n) {
    Files(n);
    n.files->Add(u"/srv/data/docs/report.txt", 0x20, kNow - 100, kNow - 60, kNow - 60);
    ServerTreeConnect data;
    data.share = u"data";
    data.clientAddress = u"10.99.0.2";
    data.sessionId = test::kSession;
    data.treeId = 9;
    data.localPath = u"/srv/data";
    ServerTreeConnect ipc = data;
    ipc.share = u"IPC$";
    ipc.treeId = 10;
    ipc.localPath.clear();
    n.server->trees.items = {data, ipc};
  };
  ProgramRun run({CreateRequest(u"docs\\report.txt", 9), CreateResponse(0, 0, 1, 0, 9),
                  CreateRequest(u"svcctl", 10), CreateResponse(0, 0, 1, 0, 10),
                  CreateRequest(u"eventlog", 10), CreateResponse(0, 0, 1, 0, 10)},
                 "", trees);
  EXPECT_EQ(run.rows,
            "20261211 09:30:05.000000,Access,65279,4369,9,10.99.0.1,445,10.99.0.2,49152,,labuser,"
            "2,30,A,View,/srv/data/docs/report.txt\r\n");
}

// The server lists what it holds when asked: a tree that ended in the first
// moments after the start is in the first list only. That list is waited for
// before the first frame is read, however slow the status tool.
TEST(FileRequests, TheFirstListNamesATreeThatEndedSoonAfterTheStart) {
  auto takes = std::make_shared<std::atomic<int>>(0);
  auto take = [takes](ServerLists* out, const std::atomic<bool>&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow status tool
    ServerSession s;
    s.cname = u"10.99.0.2";
    s.username = u"labuser";
    s.sessionId = test::kSession;
    out->sessions.items = {s};
    if (takes->fetch_add(1) == 0) {
      ServerTreeConnect t;
      t.share = u"data";
      t.clientAddress = u"10.99.0.2";
      t.sessionId = test::kSession;
      t.treeId = 9;
      out->trees.items = {t};
    }
    out->askedAtMs = kNow * 1000 - 1000;
  };
  ProgramRun run({CreateRequest(u"old.txt", 9), CreateResponse(0, 0, 1, 0, 9)}, "DBGmode=5\n",
                 [&](NimbrelInDir& n) {
                   n.app->server = std::make_unique<FeedFileServer>(take, 600000);
                   n.server = nullptr;
                 });
  EXPECT_EQ(run.rows,
            "20261211 09:30:05.000000,Access,65279,4369,9,10.99.0.1,445,10.99.0.2,49152,,labuser,"
            "0,0,,View,\\\\10.99.0.1\\data\\old.txt\r\n");
  // The directory took the first list in before the first frame: the session
  // is known, and no list is asked for again (by then it could be gone).
  EXPECT_EQ(run.debug.find("session not in the directory"), std::string::npos);
}

TEST(FileRequests, OpenFilesGiveTheSharesLocalRoot) {
  ProgramRun run(OnTree({CreateRequest(u"docs\\report.txt")}), "", [](NimbrelInDir& n) {
    ServerOpenFile other;  // another client's open file does not count
    other.path = u"/elsewhere/x.txt";
    other.shareRelativePath = u"x.txt";
    other.clientAddress = u"10.99.0.9";
    ServerOpenFile mine;
    mine.path = u"/srv/data/docs/held.txt";
    mine.shareRelativePath = u"docs/held.txt";
    mine.clientAddress = u"10.99.0.2";
    ServerOpenFile pipe;
    pipe.path = u"\\PIPE\\srvsvc";
    pipe.clientAddress = u"10.99.0.2";
    n.server->openFiles.items = {pipe, other, mine};
    n.files->Add(u"/srv/data/docs/report.txt", 0x20, kNow - 100, kNow - 60, kNow - 60);
  });
  std::vector<std::string> rows = FileRows(run);
  ASSERT_EQ(rows.size(), 1u) << run.rows;
  EXPECT_EQ(rows[0], kHead + "A,View,/srv/data/docs/report.txt");
}

}  // namespace
}  // namespace nbl
