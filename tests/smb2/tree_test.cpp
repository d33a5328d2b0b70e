#include <gtest/gtest.h>

#include <algorithm>

#include "capture/frame/run.h"
#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::Bytes;
using test::ConnectRequest;
using test::ConnectResponse;
using test::CreateRequest;
using test::DisconnectResponse;
using test::FrameSpec;
using test::NimbrelInDir;
using test::ProgramRun;
using test::TempDir;

const std::string kLine = "20261211 09:30:05.000000,";
const std::string kAddr = ",10.99.0.1,445,10.99.0.2,49152,,labuser,2,30,,";

TEST(TreeEvents, ConnectAccessDisconnectRowsAreByteExact) {
  ProgramRun run({ConnectRequest(u"\\\\srv\\share"), ConnectResponse(5), DisconnectResponse(5)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows, kLine + "Connect,65279,4369," + kAddr + "\\\\srv\\share\\\r\n" + kLine +
                          "Access,65279,4369,5" + kAddr + "\\\\srv\\share\\\r\n" + kLine +
                          "DisConnect,65279,4369,5" + kAddr + "\r\n");
  EXPECT_NE(run.console.find("> " + kLine + "Access,65279,4369,5" +
                             kAddr.substr(0, kAddr.size() - 1) + "\\\\srv\\share\\\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("> " + kLine + "DisConnect,65279,4369,5" +
                             kAddr.substr(0, kAddr.size() - 1) + "\n"),
            std::string::npos);
}

// The first row with its line end; "" for none.
std::string FirstRow(const std::string& rows) {
  const size_t end = rows.find("\r\n");
  return end == std::string::npos ? "" : rows.substr(0, end + 2);
}

FrameSpec PipeResponse(uint32_t tree) {
  FrameSpec s = ConnectResponse(tree);
  s.body[2] = 2;  // ShareType: pipe
  return s;
}

FrameSpec Interim(FrameSpec s) {
  s.flags |= 0x2;  // async
  s.body = Bytes(9, 0);
  return s;
}

TEST(TreeEvents, WhichTreeConnectsGetRows) {
  struct Case {
    const char* name;
    std::vector<FrameSpec> frames;
    std::string wantRows;
  } cases[] = {
      {"IPC$ is known but gives no row",
       {ConnectRequest(u"\\\\srv\\IPC$"), PipeResponse(9), DisconnectResponse(9)},
       ""},
      {"IPC$ refused", {ConnectRequest(u"\\\\srv\\ipc$"), ConnectResponse(0, 0xC0000022)}, ""},
      {"a share whose name holds IPC is a share",
       {ConnectRequest(u"\\\\srv\\IPCDOCS"), ConnectResponse(9)},
       kLine + "Connect,65279,4369," + kAddr + "\\\\srv\\IPCDOCS\\\r\n" + kLine +
           "Access,65279,4369,9" + kAddr + "\\\\srv\\IPCDOCS\\\r\n"},
      {"so is any share of a server whose name holds IPC",
       {ConnectRequest(u"\\\\IPCSRV\\data"), ConnectResponse(9)},
       kLine + "Connect,65279,4369," + kAddr + "\\\\IPCSRV\\data\\\r\n" + kLine +
           "Access,65279,4369,9" + kAddr + "\\\\IPCSRV\\data\\\r\n"},
      {"a pipe share by the answer's share type",
       {ConnectRequest(u"\\\\srv\\pipes"), PipeResponse(9), DisconnectResponse(9)},
       ""},
      {"PathLength 0",
       {ConnectRequest(u"", 0), ConnectResponse(9)},
       kLine + "Connect,65279,4369," + kAddr + "\\\r\n" + kLine + "Access,65279,4369,9" + kAddr +
           "\\\r\n"},
      {"a refused connect gives no row",
       {ConnectRequest(u"\\\\srv\\nosuch"), ConnectResponse(0, 0xC00000CC),
        ConnectRequest(u"\\\\srv\\s"), ConnectResponse(0, 0xC0000022)},
       ""},
      {"a request the server never answered gives no row", {ConnectRequest(u"\\\\srv\\s")}, ""},
      {"an interim answer waits for the final one",
       {ConnectRequest(u"\\\\srv\\s"), Interim(ConnectResponse(0, 0x103)), ConnectResponse(9)},
       kLine + "Connect,65279,4369," + kAddr + "\\\\srv\\s\\\r\n" + kLine + "Access,65279,4369,9" +
           kAddr + "\\\\srv\\s\\\r\n"},
      {"a response without request", {ConnectResponse(9)}, ""},
      {"a second response for a tree in use starts it afresh",
       {ConnectRequest(u"\\\\srv\\s"), ConnectResponse(9), ConnectResponse(9)},
       kLine + "Connect,65279,4369," + kAddr + "\\\\srv\\s\\\r\n" + kLine + "Access,65279,4369,9" +
           kAddr + "\\\\srv\\s\\\r\n" + kLine + "Access,65279,4369,9" + kAddr + "\r\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run(c.frames);
    EXPECT_EQ(run.rows, c.wantRows);
  }
}

// The file rows' share paths and statuses, one per line.
std::string FileRows(const std::string& rows) {
  std::string out;
  for (size_t at = 0; at < rows.size();) {
    size_t end = rows.find("\r\n", at);
    std::string row = rows.substr(at, end - at);
    at = end + 2;
    size_t commas = 0, from = 0;
    for (size_t k = 0; k < row.size() && commas < 14; ++k)
      if (row[k] == ',' && ++commas == 14) from = k + 1;
    if (commas == 14 && row.find(",Access,") != std::string::npos &&
        std::count(row.begin(), row.end(), ',') == 15)
      out += row.substr(from) + "\n";
  }
  return out;
}

TEST(TreeEvents, DisconnectEndsItsOwnTreeOnly) {
  auto on = [](FrameSpec s, uint64_t session) {
    s.sessionId = session;
    return s;
  };
  ProgramRun run({ConnectRequest(u"\\\\srv\\one"), ConnectResponse(5),
                  on(ConnectRequest(u"\\\\srv\\two"), 0x2222), on(ConnectResponse(6), 0x2222),
                  DisconnectResponse(77, 0x2222),  // a tree never tracked (IPC$, say)
                  on(CreateRequest(u"a.txt", 6), 0x2222), DisconnectResponse(6, 0x2222),
                  CreateRequest(u"b.txt", 5)});
  // No DisConnect row for the unknown tree; the one of tree 6 after its file.
  EXPECT_EQ(run.rows.find("DisConnect,65279,8738,77"), std::string::npos) << run.rows;
  EXPECT_LT(run.rows.find("a.txt"), run.rows.find(kLine + "DisConnect,65279,8738,6"));
  // Both trees kept their share paths until their own disconnect.
  EXPECT_EQ(FileRows(run.rows), "Delete,\\\\srv\\two\\a.txt\nDelete,\\\\srv\\one\\b.txt\n");
  EXPECT_NE(run.debug.find("NBL_DEL_USE Clear=1\r\n"), std::string::npos);
}

// Sessions whose connections just end (FIN, no LOGOFF, no disconnect) take
// their trees with them: a table of 20 audits 30 such sessions one after
// another, every one of them.
TEST(TreeEvents, ConnectionsEndingWithoutLogoffNeverFillTheTable) {
  constexpr int kSessions = 30;
  std::vector<FrameSpec> frames;
  std::vector<size_t> fins;
  for (int i = 0; i < kSessions; ++i) {
    const uint16_t port = static_cast<uint16_t>(40000 + i);
    auto on = [&](FrameSpec s) {
      s.sessionId = 0x5000 + static_cast<uint64_t>(i);
      (s.flags & 1 ? s.dstPort : s.srcPort) = port;
      return s;
    };
    frames.push_back(on(ConnectRequest(u"\\\\srv\\share")));
    frames.push_back(on(ConnectResponse(5)));
    frames.push_back(on(
        CreateRequest(u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".txt")));
    FrameSpec ack;  // the server's acknowledgement, then the client's FIN
    ack.smbHeader = false;
    ack.Response();
    frames.push_back(on(ack));
    FrameSpec fin;
    fin.smbHeader = false;
    fins.push_back(frames.size());
    frames.push_back(on(fin));
  }
  ProgramRun run(frames, "AccessDataCnt=20\n", [&](NimbrelInDir& n) {
    for (size_t at : fins) n.capture.frames[at].data[14 + 20 + 13] = 0x11;  // FIN ACK
  });
  EXPECT_EQ(static_cast<int>(std::count(run.rows.begin(), run.rows.end(), '\n')),
            3 * kSessions)  // Connect, Access and the file's row each
      << run.rows;
  EXPECT_NE(run.console.find("trees let go: with their connection 30, idlest for room 0; tree "
                             "connects never answered 0; trees not followed for room 0"),
            std::string::npos)
      << run.console;
}

TEST(TreeEvents, ProcessIdIsNoPartOfTheTree) {
  // Linux clients fill the reserved ProcessId per process: a copy by another
  // process is still the same tree.
  auto pid = [](FrameSpec s, uint32_t p) {
    s.processId = p;
    return s;
  };
  ProgramRun run({ConnectRequest(u"\\\\srv\\share"), ConnectResponse(5),
                  pid(CreateRequest(u"a.txt"), 4242), pid(CreateRequest(u"b.txt"), 4243),
                  pid(DisconnectResponse(5), 4244)});
  EXPECT_EQ(FileRows(run.rows), "Delete,\\\\srv\\share\\a.txt\nDelete,\\\\srv\\share\\b.txt\n");
  EXPECT_NE(run.rows.find(",DisConnect,4244,4369,5,"), std::string::npos) << run.rows;
}

TEST(TreeEvents, LogoffEndsTheSessionsTrees) {
  FrameSpec logoff;
  logoff.Response();
  logoff.command = 0x0002;
  logoff.sessionId = test::kSession;
  logoff.body = Bytes(4, 0);
  ProgramRun run({ConnectRequest(u"\\\\srv\\share"), ConnectResponse(5), logoff});
  EXPECT_NE(run.debug.find(">> SMB2_LOGOFF Clear=1\r\n"), std::string::npos) << run.debug;
}

TEST(TreeEvents, PipeSharesHoldNoFiles) {
  FrameSpec pipeResponse = ConnectResponse(5);
  pipeResponse.body[2] = 2;  // ShareType: pipe
  ProgramRun run({ConnectRequest(u"\\\\srv\\pipes"), pipeResponse, CreateRequest(u"svcctl"),
                  CreateRequest(u"PSEXESVC-ABC")});
  EXPECT_EQ(FileRows(run.rows), "");
  EXPECT_NE(run.debug.find("<< Named Pipe. Skip because there is no file access information. "
                           "[PSEXESVC-ABC][12]"),
            std::string::npos);
}

TEST(TreeEvents, FieldsFromTheNetworkCannotForgeRows) {
  ProgramRun run({ConnectRequest(u"\\\\srv\\a\r\nforged,row"), ConnectResponse(5)}, "",
                 [](NimbrelInDir& n) { n.server->sessions.items[0].username = u"lab\nuser"; });
  EXPECT_EQ(FirstRow(run.rows), kLine +
                                    "Connect,65279,4369,,10.99.0.1,445,10.99.0.2,49152,,lab?user,2,"
                                    "30,,\"\\\\srv\\a??forged,row\\\"\r\n");
}

TEST(TreeEvents, LongPathIsCutWithinSharePath) {
  std::u16string path = u"\\\\srv\\" + std::u16string(600, u'p');
  ProgramRun run({ConnectRequest(path), ConnectResponse(5)});
  std::string want = "\\\\srv\\" + std::string(510 - 6, 'p') + "\\\r\n";
  ASSERT_GE(run.rows.size(), want.size());
  EXPECT_EQ(run.rows.substr(run.rows.size() - want.size()), want);
}

TEST(TreeEvents, FullTableIsReportedAndCaptureGoesOn) {
  FrameSpec other = ConnectRequest(u"\\\\srv\\two");
  other.sessionId = 0x2222;
  FrameSpec otherResponse = ConnectResponse(6);
  otherResponse.sessionId = 0x2222;
  ProgramRun run({ConnectRequest(u"\\\\srv\\one"), ConnectResponse(5), other, otherResponse},
                 "AccessDataCnt=1\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.errors.find("[Warn]: NBL_AccessInfo_ST Empty table Not Find\r\n"),
            std::string::npos);
  EXPECT_EQ(run.rows.find("two"), std::string::npos);
}

TEST(ClientLookup, DirectoryBoundAndOrder) {
  auto session = [](std::u16string ip, std::u16string user) {
    ServerSession s;
    s.cname = std::move(ip);
    s.username = std::move(user);
    return s;
  };
  {
    // Two entries hold two sessions; the client is the third: not kept, and
    // its row is written all the same, without a user.
    ProgramRun run(
        {ConnectRequest(u"\\\\srv\\s"), ConnectResponse(5)}, "SessionSetupCnt=2\n",
        [&](NimbrelInDir& n) {
          n.server->SetSessions({session(u"10.99.0.5", u"a"), session(u"10.99.0.6", u""),
                                 session(u"10.99.0.7", u"b"), session(u"10.99.0.2", u"c"),
                                 session(u"10.99.0.8", u"d")});
        });
    EXPECT_EQ(FirstRow(run.rows),
              kLine + "Connect,65279,4369,,10.99.0.1,445,10.99.0.2,49152,,,0,0,,\\\\srv\\s\\\r\n");
    EXPECT_NE(run.errors.find("NBL_SMB_SessionGet_WinApi[NBL_SMB_SessionGet_WinApi]["),
              std::string::npos);
    EXPECT_NE(run.debug.find(": NetSessionEnum buf MAX. (Adjust managed memory)\r\n"),
              std::string::npos);
    EXPECT_NE(run.errors.find("[Warn]: no user known : client 10.99.0.2 session 4369 : its rows "
                              "are written without one"),
              std::string::npos)
        << run.errors;
  }
  {
    // An empty user is skipped; of two sessions of one client the first counts.
    ProgramRun run({ConnectRequest(u"\\\\srv\\s"), ConnectResponse(5)}, "", [&](NimbrelInDir& n) {
      n.server->SetSessions({session(u"10.99.0.2", u""), session(u"10.99.0.2", u"first"),
                             session(u"10.99.0.2", u"second")});
    });
    EXPECT_NE(run.rows.find(",first,"), std::string::npos) << run.rows;
  }
}

TEST(ClientLookup, AnUnknownSessionAsksForAListAndNoRowIsDropped) {
  struct Case {
    const char* name;
    uint16_t command;
    bool listHasIt;  // the list taken on request shows the client
    int wantFresh;
    std::string wantRows;
  } cases[] = {
      {"the new list names it", 0x0003, true, 1,
       kLine + "Connect,65279,4369," + kAddr + "\\\\srv\\s\\\r\n"},
      {"the new list lacks it: written without a user", 0x0003, false, 1,
       kLine + "Connect,65279,4369,,10.99.0.1,445,10.99.0.2,49152,,,0,0,,\\\\srv\\s\\\r\n"},
      {"a command without rows asks for nothing", 0x0000, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSpec s = ConnectRequest(u"\\\\srv\\s");
    s.command = c.command;
    std::vector<FrameSpec> frames = {s};
    if (c.command == 0x0003) frames.push_back(ConnectResponse(5));
    ProgramRun run(frames, "", [&](NimbrelInDir& n) {
      std::vector<ServerSession> now = n.server->sessions.items;
      n.server->SetSessions({});
      n.server->nextFresh = c.listHasIt ? now : std::vector<ServerSession>{};
      n.server->takenAtMs = test::kFixedNow * 1000 - 100;  // before the frame
    });
    EXPECT_EQ(run.n.server->freshCalls, c.wantFresh);
    EXPECT_EQ(FirstRow(run.rows), c.wantRows);
  }
}

TEST(ClientLookup, HostNameIsResolvedAndCut) {
  ProgramRun run({ConnectRequest(u"\\\\srv\\s"), ConnectResponse(5)}, "", [](NimbrelInDir& n) {
    n.resolver.names["10.99.0.2"] = "a-very-long-client-host-name.example.lab";
  });
  EXPECT_NE(run.rows.find(",10.99.0.2,49152,a-very-long-client-host-name.ex,labuser,"),
            std::string::npos)
      << run.rows;
}

}  // namespace
}  // namespace nbl
