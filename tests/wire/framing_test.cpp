// Whole runs of the program over TCP streams that real clients and captures
// produce: several PDUs in a segment, PDUs split over segments, lost and
// repeated segments, compounds, VLAN tags, IPv6, encrypted sessions and frames
// cut by the snapshot length. Each case names the rows it expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "capture/frame/run.h"
#include "tests/support/logrows.h"
#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::Bytes;
using test::FrameSpec;
using test::NimbrelInDir;
using test::SegmentSpec;
using test::TempDir;
using test::TimedFrame;

Bytes Msg(const FrameSpec& s) {
  return test::Smb2Bytes(s);
}
Bytes Pdu(const FrameSpec& s) {
  return test::Netbios(test::Smb2Bytes(s));
}
Bytes Cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The two byte streams of one client connection, sent as numbered segments.
class Conversation {
 public:
  explicit Conversation(SegmentSpec base = {}) : base_(std::move(base)) {}

  // Sends bytes from one side, cut into segments at the given offsets.
  Conversation& Send(bool fromServer, const Bytes& bytes, std::vector<size_t> cuts = {}) {
    cuts.push_back(bytes.size());
    size_t from = 0;
    for (size_t to : cuts) {
      Push(fromServer,
           Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)));
      from = to;
    }
    return *this;
  }
  Conversation& Client(const Bytes& b, std::vector<size_t> cuts = {}) {
    return Send(false, b, std::move(cuts));
  }
  Conversation& Server(const Bytes& b) { return Send(true, b); }
  // The client's next bytes never reach the capture.
  Conversation& LoseClient(const Bytes& b) {
    clientSeq_ += static_cast<uint32_t>(b.size());
    return *this;
  }
  // The client's last segment once more.
  Conversation& RepeatLast() {
    frames.push_back(frames.back());
    frames.back().usec = usec_ += 1000;
    return *this;
  }
  // The client's next segment, of which only `captured` bytes of payload were captured.
  Conversation& ClientCut(const Bytes& b, size_t captured) {
    Push(false, b);
    TimedFrame& f = frames.back();
    f.wireLen = static_cast<uint32_t>(f.data.size());
    f.data.resize(f.data.size() - (b.size() - captured));
    return *this;
  }
  // A FIN or RST from one side, at its place in the stream or `skip` bytes past it.
  Conversation& End(bool fromServer, uint8_t flags, uint32_t skip = 0) {
    const uint8_t before = base_.tcpFlags;
    base_.tcpFlags = flags;
    (fromServer ? serverSeq_ : clientSeq_) += skip;
    Push(fromServer, {});
    (fromServer ? serverSeq_ : clientSeq_) -= skip;
    base_.tcpFlags = before;
    return *this;
  }
  // Each side acknowledges what the other sent, as the conversation's end.
  Conversation& Acked() {
    Push(true, {});
    Push(false, {});
    return *this;
  }
  // Tree 5 of \\srv\share connected.
  Conversation& Connect() {
    return Client(Pdu(test::ConnectRequest(u"\\\\srv\\share")))
        .Server(Pdu(test::ConnectResponse(5)));
  }

  std::vector<TimedFrame> frames;

 private:
  void Push(bool fromServer, Bytes payload) {
    SegmentSpec s = base_;
    s.fromServer = fromServer;
    uint32_t& seq = fromServer ? serverSeq_ : clientSeq_;
    s.seq = seq;
    s.ack = fromServer ? clientSeq_ : serverSeq_;
    seq += static_cast<uint32_t>(payload.size());
    s.payload = std::move(payload);
    TimedFrame f;
    f.usec = usec_ += 1000;
    f.data = test::BuildSegment(s);
    frames.push_back(std::move(f));
  }
  SegmentSpec base_;
  uint32_t clientSeq_ = 1000;
  uint32_t serverSeq_ = 90000;
  int32_t usec_ = 0;
};

// Runs the program over the frames; a row per line as "Action" for tree rows
// and "Status name" for file rows (the name after the share).
struct StreamRun {
  explicit StreamRun(const Conversation& c, const std::string& client = "10.99.0.2") : n(dir) {
    NimbrelInDir::WriteAutoRunIni(dir, "DBGmode=5\n");
    n.capture.frames = Conversation(c).Acked().frames;
    n.capture.sequence = false;
    std::vector<ServerSession> sessions = n.server->sessions.items;
    sessions[0].cname = AsciiToU16(client);
    n.server->SetSessions(sessions);
    exitCode = RunNimbrel(*n.app);
    n.app->diag.CloseLogs();
    log = test::ReadFile(dir.File("Nimbrel.log"));
    errors = test::ReadFile(dir.File("NimbrelERR.log"));
    console = n.console.Text();
    for (const std::vector<std::string>& c : test::AccessLogRows(log)) {
      if (c.size() == 16)
        rows.push_back(c[14] + " " + c[15].substr(c[15].find("share\\") + 6));
      else
        rows.push_back(c[1]);
    }
  }
  TempDir dir;
  NimbrelInDir n;
  int exitCode = 0;
  std::string log, errors, console;
  std::vector<std::string> rows;
};

using Rows = std::vector<std::string>;
const Rows kTree = {"Connect", "Access"};
Rows Plus(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

FrameSpec Create(const std::u16string& name) {
  return test::CreateRequest(name);
}

TEST(Framing, SegmentsAndPdusInAnyArrangementGiveEveryRow) {
  const Bytes a = Pdu(Create(u"a.txt")), b = Pdu(Create(u"b.txt")), c = Pdu(Create(u"c.txt"));
  FrameSpec write;
  write.command = 0x0009;
  write.sessionId = test::kSession;
  write.treeId = 5;
  write.body = Bytes(40000, 0x57);  // a WRITE far longer than what is kept of a PDU
  const Bytes bigWrite = Pdu(write);
  struct Case {
    const char* what;
    Conversation conversation;
    Rows want;
  };
  Case cases[] = {
      {"two PDUs in one segment", Conversation().Connect().Client(Cat({a, b})),
       Plus(kTree, {"Delete a.txt", "Delete b.txt"})},
      {"three PDUs in one segment", Conversation().Connect().Client(Cat({a, b, c})),
       Plus(kTree, {"Delete a.txt", "Delete b.txt", "Delete c.txt"})},
      {"NetBIOS header split over two segments", Conversation().Connect().Client(a, {2}),
       Plus(kTree, {"Delete a.txt"})},
      {"SMB2 header split over two segments", Conversation().Connect().Client(a, {30}),
       Plus(kTree, {"Delete a.txt"})},
      {"a PDU over three segments", Conversation().Connect().Client(a, {3, 70}),
       Plus(kTree, {"Delete a.txt"})},
      {"a PDU starting mid-segment after a large WRITE",
       Conversation().Connect().Client(Cat({bigWrite, b}), {1400, 20000}),
       Plus(kTree, {"Delete b.txt"})},
      {"a lost segment, then the stream found again",
       Conversation().Connect().Client(a).LoseClient(b).Client(c),
       Plus(kTree, {"Delete a.txt", "Delete c.txt"})},
      {"a lost part of a large WRITE: the framing holds",
       Conversation()
           .Connect()
           .Client(Bytes(bigWrite.begin(), bigWrite.begin() + 20000))
           .LoseClient(Bytes(bigWrite.begin() + 20000, bigWrite.end() - 100))
           .Client(Cat({Bytes(bigWrite.end() - 100, bigWrite.end()), b})),
       Plus(kTree, {"Delete b.txt"})},
      {"a retransmitted segment", Conversation().Connect().Client(a).RepeatLast(),
       Plus(kTree, {"Delete a.txt"})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamRun run(c.conversation);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.rows, c.want) << run.log;
  }
}

TEST(Framing, CompoundsGiveTheRowsOfTheirSeparateForms) {
  // Related messages carry the "same as before" ids real clients send.
  auto related = [](FrameSpec s) {
    s.sessionId = UINT64_MAX;
    s.treeId = UINT32_MAX;
    return s;
  };
  FrameSpec close;
  close.command = 0x0006;
  close.body = Bytes(24, 0);
  // The rename names the chain's open by the related FileId (all ones).
  FrameSpec rename = related(test::RenameRequest(u"new.txt"));
  std::fill(rename.body.begin() + 16, rename.body.begin() + 32, 0xFF);
  const Bytes renameChain =
      test::Compound({Msg(Create(u"old.txt")), Msg(rename), Msg(related(close))}, true);
  const Bytes openChain = test::Compound({Msg(Create(u"a.txt")), Msg(related(close))}, true);
  FrameSpec lyingShort = Create(u"a.txt");
  FrameSpec lyingLong = Create(u"a.txt");
  Bytes shortLink = Msg(lyingShort), longLink = Msg(lyingLong);
  shortLink[20] = 8;    // NextCommand inside the message's own header
  longLink[20] = 0xF8;  // NextCommand beyond the PDU
  longLink[21] = 0xFF;
  Bytes unaligned = test::Compound({Msg(Create(u"a.txt")), Msg(Create(u"b.txt"))}, false);
  unaligned[20] += 2;
  struct Case {
    const char* what;
    Bytes pdu;
    Rows want;
  };
  const Case cases[] = {
      {"compound rename", test::Netbios(renameChain),
       Plus(kTree, {"Delete old.txt", "Rename old.txt >> new.txt"})},
      {"compound open", test::Netbios(openChain), Plus(kTree, {"Delete a.txt"})},
      {"NextCommand into its own header", test::Netbios(shortLink), Plus(kTree, {"Delete a.txt"})},
      {"NextCommand beyond the PDU", test::Netbios(longLink), Plus(kTree, {"Delete a.txt"})},
      {"NextCommand not 8-byte aligned", test::Netbios(unaligned), Plus(kTree, {"Delete a.txt"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamRun run(Conversation().Connect().Client(c.pdu));
    EXPECT_EQ(run.rows, c.want) << run.log;
  }
}

// A connection that ends by FIN or RST takes its trees with it, counted; a
// RST the server would drop (outside the window) ends nothing.
TEST(Framing, ConnectionsThatEndTakeTheirTrees) {
  const Bytes a = Pdu(Create(u"a.txt"));
  struct Case {
    const char* what;
    Conversation conversation;
    std::string counts;
  };
  const Case cases[] = {
      {"the client's FIN", Conversation().Connect().Client(a).Server({}).End(false, 0x11),
       "trees let go: with their connection 1,"},
      {"the server's RST", Conversation().Connect().Client(a).Server({}).End(true, 0x04),
       "trees let go: with their connection 1,"},
      {"a RST far outside the window",
       Conversation().Connect().Client(a).Server({}).End(false, 0x04, 1u << 30),
       "trees let go: with their connection 0,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamRun run(c.conversation);
    EXPECT_EQ(run.rows, Plus(kTree, {"Delete a.txt"})) << run.log;
    EXPECT_NE(run.console.find(c.counts), std::string::npos) << run.console;
  }
}

// Names are read as the server resolves them; one that climbs above the
// share's root is refused, and the disk above the share is never looked at.
TEST(Framing, NamesAsTheServerResolvesThem) {
  StreamRun run(Conversation()
                    .Connect()
                    .Client(Pdu(Create(u"samr\\..\\a.txt")))
                    .Client(Pdu(Create(u"docs\\.\\..\\b.txt")))
                    .Client(Pdu(Create(u"..\\..\\etc\\passwd"))));
  EXPECT_EQ(run.rows, Plus(kTree, {"Delete a.txt", "Delete b.txt", "Denied ..\\..\\etc\\passwd"}))
      << run.log;
}

TEST(Framing, VlanTagsAndIpv6) {
  const Bytes a = Pdu(Create(u"a.txt"));
  SegmentSpec vlan;
  vlan.vlanTags = 1;
  SegmentSpec qinq;
  qinq.vlanTags = 2;
  SegmentSpec v6;
  v6.ipv6 = true;
  v6.ipv6HopByHop = true;
  struct Case {
    const char* what;
    SegmentSpec base;
    std::string client;
    std::string ends;  // server and client columns of every row
  };
  const Case cases[] = {
      {"802.1Q", vlan, "10.99.0.2", ",10.99.0.1,445,10.99.0.2,49152,"},
      {"802.1ad + 802.1Q", qinq, "10.99.0.2", ",10.99.0.1,445,10.99.0.2,49152,"},
      {"IPv6 with a hop-by-hop header", v6, "fd00::2", ",fd00::1,445,fd00::2,49152,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamRun run(Conversation(c.base).Connect().Client(a), c.client);
    EXPECT_EQ(run.rows, Plus(kTree, {"Delete a.txt"})) << run.log;
    for (size_t at = run.log.find("\r\n") + 2; at < run.log.size();
         at = run.log.find("\r\n", at) + 2)
      EXPECT_NE(run.log.substr(at, run.log.find("\r\n", at) - at).find(c.ends), std::string::npos);
  }
}

TEST(Framing, WhatCannotBeReadIsCountedAndNamed) {
  Bytes sealed(52 + 80, 0x33);  // a transform header and its encrypted message
  sealed[0] = 0xFD, sealed[1] = 'S', sealed[2] = 'M', sealed[3] = 'B';
  for (int i = 0; i < 8; ++i) sealed[44 + static_cast<size_t>(i)] = i == 0 ? 0x2A : 0;
  const Bytes a = Pdu(Create(u"a.txt"));
  {
    SCOPED_TRACE("encrypted");
    StreamRun run(Conversation().Client(test::Netbios(sealed)).Client(test::Netbios(sealed)));
    EXPECT_TRUE(run.rows.empty());
    const std::string warn = "[Warn]: encrypted: not audited : client 10.99.0.2 session 42\r\n";
    ASSERT_NE(run.errors.find(warn), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find(warn), run.errors.rfind(warn));  // once per session
    EXPECT_NE(run.console.find("encrypted 2,"), std::string::npos) << run.console;
  }
  {
    SCOPED_TRACE("a frame cut by the snapshot length inside the name");
    StreamRun run(
        Conversation().Connect().ClientCut(a, a.size() - 4).Client(Pdu(Create(u"b.txt"))));
    // No row with half a name; the next request is read as always.
    EXPECT_EQ(run.rows, Plus(kTree, {"Delete b.txt"})) << run.log;
    EXPECT_NE(run.console.find("truncated messages 1,"), std::string::npos) << run.console;
  }
}

}  // namespace
}  // namespace nbl
