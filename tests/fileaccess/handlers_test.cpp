// The tree and file handlers on their own: Tracking and FileAccess built here,
// the messages handed over as records with their context, the rows collected
// from the queue. No capture loop, no framer, no program.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/fileaccess/fileaccess.h"
#include "capture/fileaccess/request.h"
#include "capture/fileaccess/rowqueue.h"
#include "capture/smb2/namecache.h"
#include "capture/smb2/sides.h"
#include "capture/smb2/tracking.h"
#include "capture/wire/smb2records.h"
#include "tests/support/fake_server.h"
#include "tests/support/program_run.h"

namespace nbl {
namespace {

constexpr size_t kHeaderAt = 14 + 20 + 20 + 4;

class Collect : public RowSink {
 public:
  void Write(const AccessRow& row) override { rows.push_back(row); }
  std::vector<AccessRow> rows;
};

// One message as the loop head hands it on, with its context.
struct Message {
  explicit Message(const test::FrameSpec& frame, int64_t sec) : bytes(test::BuildFrame(frame)) {
    msg.emplace(ByteView(bytes.data(), bytes.size()), kHeaderAt,
                static_cast<uint32_t>(bytes.size() - kHeaderAt - 64));
    cx.server.family = cx.client.family = 4;
    const uint8_t server[4] = {10, 99, 0, 1}, client[4] = {10, 99, 0, 2};
    std::copy(server, server + 4, cx.server.bytes);
    std::copy(client, client + 4, cx.client.bytes);
    cx.serverPort = 445;
    cx.clientPort = 49152;
    cx.sec = sec;
    cx.response = (frame.flags & 1) != 0;
    cx.serverText = u"10.99.0.1";
    cx.clientText = u"10.99.0.2";
    cx.clientPortText = u"49152";
  }
  Smb2Header h() const { return msg->Header(); }
  test::Bytes bytes;
  std::optional<Smb2Message> msg;
  MessageContext cx;
};

// The records' layers below the program, built as the program builds them.
struct Handlers {
  Handlers() : conOut(std::tmpfile()) {
    console.out = conOut;
    tracking.server = &server;
    fileAccess.files = &files;
    tracking.accessInfo.Allocate(16);
    fileAccess.openFiles.Allocate(16);
    tracking.directory.Configure(DirectorySettings{});
  }
  ~Handlers() { std::fclose(conOut); }

  void Connect(const std::u16string& path, uint32_t tree, int64_t sec) {
    Message req(test::ConnectRequest(path), sec);
    TreeConnectRequest(tracking, req.cx, req.h(), ReadTreeConnectRequest(*req.msg));
    Message resp(test::ConnectResponse(tree), sec);
    TreeConnectResponse(tracking, resp.cx, resp.h(), ReadTreeConnectResponse(*resp.msg), out);
  }
  void Create(const std::u16string& name, uint64_t messageId, uint32_t createAction, int64_t sec) {
    Message req(test::WithId(test::CreateRequest(name), messageId), sec);
    CreateRequest(fileAccess, req.cx, req.h(), ReadCreateRequest(*req.msg), rows);
    Message resp(test::CreateResponse(messageId, 0, createAction, 0x42 + messageId), sec);
    NoteCreateResponse(fileAccess, resp.cx, resp.h(), ReadCreateResponse(*resp.msg));
  }

  std::FILE* conOut;
  Console console;
  int32_t zero = 0, writeTimeWidth = 3;
  Diag diag{{zero, zero, zero, zero}, console};
  ResolveNameFn resolve = [](const char*, char*, size_t) { return -1; };  // no names here
  NameCache names{resolve};
  test::FakeFileServer server;
  test::FakeFileSystem files;
  Tracking tracking{diag, names};
  FileAccess fileAccess{tracking, writeTimeWidth};
  Collect out;
  RowQueue rows{fileAccess, out};
};

TEST(Handlers, TreeConnectGivesConnectAndAccessRows) {
  Handlers hs;
  hs.Connect(u"\\\\srv\\share", 5, test::kFixedNow);
  ASSERT_EQ(hs.out.rows.size(), 2u);
  EXPECT_EQ(hs.out.rows[0].action, RowAction::kConnect);
  EXPECT_EQ(hs.out.rows[1].action, RowAction::kAccess);
  for (const AccessRow& r : hs.out.rows) {
    EXPECT_EQ(r.treeId, 5u);
    EXPECT_EQ(r.sessionId, test::kSession);
    EXPECT_EQ(r.serverIp, u"10.99.0.1");
    EXPECT_EQ(r.clientIp, u"10.99.0.2");
    EXPECT_EQ(r.clientPort, 49152);
    EXPECT_EQ(r.sharePath, u"\\\\srv\\share\\");
  }
}

TEST(Handlers, CreatesOnATreeGiveFileRowsFromTheAnswer) {
  Handlers hs;
  const int64_t now = test::kFixedNow;
  hs.files.Add(u"\\\\srv\\share\\old.txt", 0x20, now - 100, now - 60, now - 60);
  hs.Connect(u"\\\\srv\\share", 5, now);
  hs.out.rows.clear();
  hs.Create(u"old.txt", 10, 1, now);   // opened: the disk shows it unchanged
  hs.Create(u"gone.txt", 11, 2, now);  // created, and no longer on the disk
  // A CREATE on a tree connected before the capture began: a row all the
  // same, its share unknown, its kind from the wire (no answer seen: NotFind).
  Message other(test::WithId(test::CreateRequest(u"x.txt", 9), 12), now);
  CreateRequest(hs.fileAccess, other.cx, other.h(), ReadCreateRequest(*other.msg), hs.rows);
  hs.rows.ReleaseAll();
  ASSERT_EQ(hs.out.rows.size(), 3u);
  EXPECT_TRUE(hs.out.rows[0].fileAccess);
  EXPECT_EQ(hs.out.rows[0].name, u"old.txt");
  EXPECT_EQ(hs.out.rows[0].status, kStatusView);
  EXPECT_TRUE(hs.out.rows[0].answered);
  EXPECT_EQ(hs.out.rows[1].name, u"gone.txt");
  EXPECT_EQ(hs.out.rows[1].status, kStatusNew);
  EXPECT_EQ(hs.out.rows[1].treeId, 5u);
  EXPECT_EQ(hs.out.rows[1].userName, u"labuser");  // named from the server's list at release
  EXPECT_EQ(hs.out.rows[2].treeId, 9u);
  EXPECT_FALSE(hs.out.rows[2].shareKnown);
  EXPECT_EQ(hs.out.rows[2].status, kStatusNotFind);
}

// A tree connected by its network path: each request looks for its name under
// the local roots of the client's open files. One look per root and request,
// not one for the lookup and another for the network path; the first root
// that holds the name becomes the share's folder.
TEST(Handlers, ANetworkPathIsCorrelatedOncePerRequest) {
  Handlers hs;
  const int64_t now = test::kFixedNow;
  ServerOpenFile open;
  open.id = 1;
  open.path = u"/srv/share/held.txt";
  open.shareRelativePath = u"held.txt";
  open.clientAddress = u"10.99.0.2";
  open.username = u"labuser";
  hs.server.openFiles.items.push_back(open);
  ++hs.server.openFiles.generation;
  hs.Connect(u"\\\\srv\\share", 5, now);
  hs.out.rows.clear();

  hs.Create(u"a.txt", 10, 1, now);  // under no root
  EXPECT_EQ(hs.files.finds, 1);
  hs.files.Add(u"/srv/share/b.txt", 0x20, now - 100, now - 60, now - 60);
  hs.Create(u"b.txt", 11, 1, now);  // under the root: the share's folder is found
  EXPECT_EQ(hs.files.finds, 2);
  hs.rows.ReleaseAll();
  ASSERT_EQ(hs.out.rows.size(), 2u);
  EXPECT_EQ(hs.out.rows[0].sharePath, u"\\\\srv\\share\\");
  EXPECT_EQ(hs.out.rows[1].sharePath, u"/srv/share/");
  EXPECT_EQ(hs.out.rows[1].name, u"b.txt");
  EXPECT_EQ(hs.out.rows[1].status, kStatusView);
}

}  // namespace
}  // namespace nbl
