#include "capture/frame/loop.h"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/frame/run.h"
#include "tests/support/nimbrel_fixture.h"
#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::Bytes;
using test::FrameSpec;
using test::NimbrelInDir;
using test::TempDir;
using test::TimedFrame;

// Runs the whole program on the frames with every trace on; returns the debug log.
struct TraceRun {
  explicit TraceRun(std::vector<TimedFrame> frames, int endCode = -2, bool live = false) : n(dir) {
    NimbrelInDir::WriteAutoRunIni(dir, "DBGmode=5\nDBGmodePrt=5\n");
    n.capture.frames = std::move(frames);
    n.capture.endCode = endCode;
    n.capture.live = live;
    exitCode = RunNimbrel(*n.app);
    n.app->diag.CloseLogs();
    debug = n.Debug(dir);
    console = n.console.Text();
  }
  TempDir dir;
  NimbrelInDir n;
  int exitCode = 0;
  std::string debug;
  std::string console;
};

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

TimedFrame Raw(Bytes data, std::optional<uint32_t> wireLen = std::nullopt) {
  TimedFrame f;
  f.data = std::move(data);
  f.wireLen = wireLen;
  return f;
}
TimedFrame Frame(const FrameSpec& frame) {
  return Raw(test::BuildFrame(frame));
}

TEST(LoopHead, AcceptsAndDropsFramesByTheirFraming) {
  FrameSpec plain;  // a request with an empty SMB2 body: 14 + 20 + 20 + 4 + 64 = 122 bytes
  FrameSpec ipOptions = plain;
  ipOptions.ipOptions = 4;
  FrameSpec tcpOptions = plain;
  tcpOptions.tcpOptions = 12;  // data offset 8, as Linux clients send with timestamps
  FrameSpec response = plain;
  response.Response();
  FrameSpec smb1 = plain;
  smb1.protocolId[0] = 0xFF;
  FrameSpec notSmb;
  notSmb.smbHeader = false;
  notSmb.body = Bytes(100, 0x41);
  FrameSpec shortTcp;
  shortTcp.smbHeader = false;
  shortTcp.body = Bytes(6, 0);  // 60 bytes: the Ethernet minimum
  FrameSpec between = plain;    // two other hosts: a request to its destination
  between.src[3] = 7;
  between.dst[3] = 8;

  Bytes badOffset = test::BuildFrame(plain);
  badOffset[14 + 20 + 12] = 4 << 4;  // data offset below 5
  Bytes cutIp = test::BuildFrame(plain);
  cutIp.resize(30);  // not even the addresses were captured
  Bytes oneShort = test::BuildFrame(ipOptions);
  oneShort.pop_back();

  struct Case {
    const char* name;
    TimedFrame frame;
    const char* wantDebug;  // nullptr: the frame must be dropped without an SMB2 trace
    const char* wantConsole = nullptr;
  } cases[] = {
      {"exact minimum length", Frame(plain),
       "==== SMB Packet Recv ====", "<<<< IPADDR: 10.99.0.2.49152 -> 10.99.0.1.445 >>>>"},
      {"IPv4 options shift every offset", Frame(ipOptions), "==== SMB Packet Recv ===="},
      {"TCP options (data offset 8)", Frame(tcpOptions), "==== SMB Packet Recv ===="},
      {"from the server is a response", Frame(response),
       "==== SMB Packet Send ====", ">> CL_IP_Port:10.99.0.2.49152  SV_IP_Port:10.99.0.1.445"},
      {"between other hosts is a request", Frame(between),
       "==== SMB Packet Recv ====", "<< CL_IP_Port:10.99.0.7.49152  SV_IP_Port:10.99.0.8.445"},
      {"SMB1 is traced and dropped", Frame(smb1), nullptr},
      {"not SMB", Frame(notSmb), nullptr},
      {"60-byte frame", Frame(shortTcp), nullptr},
      {"TCP data offset below 5", Raw(badOffset), nullptr},
      {"addresses not captured", Raw(cutIp, 200), nullptr},
      {"one byte short with IPv4 options", Raw(oneShort), nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceRun run({c.frame});
    EXPECT_EQ(run.exitCode, 0);
    bool accepted = Has(run.debug, "==== SMB Packet");
    if (c.wantDebug) {
      EXPECT_TRUE(Has(run.debug, c.wantDebug)) << run.debug;
    } else {
      EXPECT_FALSE(accepted) << run.debug;
    }
    if (c.wantConsole) {
      EXPECT_TRUE(Has(run.console, c.wantConsole)) << run.console;
    }
  }
  TraceRun smb1Run({Frame(smb1)});
  EXPECT_TRUE(Has(smb1Run.debug, "<< SMB1\r\n"));
}

TEST(LoopHead, TracesTheCommandOfEachSide) {
  FrameSpec request;
  request.command = 0x0005;
  FrameSpec response;
  response.Response();
  response.command = 0x0003;
  FrameSpec unnamed;
  unnamed.Response();
  unnamed.command = 0x0013;
  TraceRun run({Frame(request), Frame(response), Frame(unnamed)});
  EXPECT_TRUE(Has(run.debug, "<< SMB2_HEADER_REQUEST\r\nSMB2 CMD:0x05\r\n"));
  EXPECT_TRUE(Has(run.console, "<< SMB2_HEADER_REQUEST\nSMB2 CMD:0x05\n"));
  EXPECT_TRUE(Has(run.debug,
                  ">> SMB2_HEADER_RESPONSE\r\nSMB2 CMD : 0x03\r\nSMB CMD:SMB2_TREE_CONNECT\r\n"));
  EXPECT_TRUE(Has(run.console, "SMB CMD:SMB2_TREE_CONNECT\n\n"));
  EXPECT_TRUE(Has(run.debug, "SMB2 CMD : 0x13\r\n"));
  EXPECT_FALSE(Has(run.debug, "SMB2 CMD : 0x13\r\nSMB CMD:"));
  EXPECT_TRUE(Has(run.debug, "TIME  : 20261211 09:30:05,000000\r\n"));
}

// Live, the console says it too; a file's reader (the replay) says it on
// standard error itself, from readError.
TEST(CaptureLoop, ReadErrorEndsWithMinusOneAfterBothLogs) {
  for (bool live : {true, false}) {
    TraceRun run({}, -1, live);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_TRUE(Has(run.debug, "[Err]: Error reading the packets: fake read error\r\n"));
    EXPECT_TRUE(Has(test::ReadFile(run.dir.File("NimbrelERR.log")),
                    "[Err]: Error reading the packets: fake read error\r\n"));
    EXPECT_EQ(Has(run.console, "ERROR : Error reading the packets: fake read error\n"), live)
        << run.console;
    EXPECT_EQ(run.n.app->readError, "fake read error");
    EXPECT_TRUE(Has(run.console, live ? "dropped by the capture library: not known\n"
                                      : "dropped by the capture library: none in a file\n"))
        << run.console;
  }
}

TEST(CaptureLoop, ReplaysACaptureFileToItsEnd) {
  TempDir dir;
  FrameSpec request;
  request.command = 0x0003;
  FrameSpec response;
  response.Response();
  response.command = 0x0003;
  std::string pcap = dir.File("two.pcap");
  std::vector<TimedFrame> frames = {Frame(request), Frame(response)};
  test::SequenceFrames(&frames);
  test::WritePcap(pcap, frames);

  NimbrelInDir n(dir);
  NimbrelInDir::WriteAutoRunIni(dir, "DBGmode=5\n");
  ASSERT_FALSE(StartUp(*n.app).has_value());
  char err[kCaptureErrCap] = {0};
  std::unique_ptr<FrameSource> file = OpenCaptureFile(pcap.c_str(), err);
  ASSERT_TRUE(file) << err;
  std::memcpy(n.app->serverAddress, test::kServer, 4);
  EXPECT_EQ(StartCapture(*n.app, *file), 0);
  std::string debug = n.Debug(dir);
  size_t recv = debug.find("==== SMB Packet Recv ====");
  size_t send = debug.find("==== SMB Packet Send ====");
  ASSERT_NE(recv, std::string::npos);
  ASSERT_NE(send, std::string::npos);
  EXPECT_LT(recv, send);
  EXPECT_TRUE(Has(debug, "[Info]: listening on\r\n"));
}

// No traffic after a CREATE: the file row is written once it is due by the
// clock, and a stop request ends the run at the read time-out that follows
// it. Each quiet read stands for the longest wait of a live read.
TEST(CaptureLoop, QuietNetworkWritesDueRowsAndSeesAStop) {
  const int64_t frameMs = test::kFixedNow * 1000;  // the time stamp of every frame
  struct Case {
    const char* name;
    int64_t stopAfterMs;  // the stop request, after the frames
    bool rowBeforeStop;
  } cases[] = {
      {"the row comes due, then the stop", 3000, true},
      {"the stop before the row is due", 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t clockMs = frameMs;
    int64_t writtenAtMs = -1;  // when the queue was first seen empty
    int64_t stopAtMs = -1;
    int readsAfterStop = 0;
    Nimbrel* app = nullptr;
    test::ProgramRun run({test::ConnectRequest(u"\\\\srv\\share"), test::ConnectResponse(5),
                          test::CreateRequest(u"old.txt"), test::CreateResponse(0)},
                         "", [&](NimbrelInDir& n) {
                           app = n.app.get();
                           n.files->Add(u"\\\\srv\\share\\old.txt", 0x20, test::kFixedNow - 100,
                                        test::kFixedNow - 60, test::kFixedNow - 60);
                           n.app->nowMs = [&clockMs] { return clockMs; };
                           n.capture.endCode = 0;
                           n.capture.onQuiet = [&] {
                             if (app->stopRequested.load()) ++readsAfterStop;
                             if (writtenAtMs < 0 && app->rows.size() == 0) writtenAtMs = clockMs;
                             clockMs += kQuietReadMs;
                             if (clockMs - frameMs >= c.stopAfterMs && stopAtMs < 0) {
                               stopAtMs = clockMs;
                               app->stopRequested.store(true);
                             }
                           };
                         });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readsAfterStop, 0);
    EXPECT_EQ(stopAtMs - frameMs, c.stopAfterMs);
    EXPECT_TRUE(Has(run.console, "INFO : Stop requested.")) << run.console;
    // Written whether or not it was due: a stop writes what waits.
    EXPECT_TRUE(Has(run.rows, ",Access,")) << run.rows;
    EXPECT_TRUE(Has(run.rows, "A,View,\\\\srv\\share\\old.txt\r\n")) << run.rows;
    if (c.rowBeforeStop) {
      // Due one examination delay after its frame, and written at the first
      // quiet read from then on.
      EXPECT_GE(writtenAtMs - frameMs, kExamineDelayMs);
      EXPECT_LE(writtenAtMs - frameMs, kExamineDelayMs + kQuietReadMs);
    } else {
      EXPECT_EQ(writtenAtMs, -1);
    }
  }
}

// A stop while the capture still holds frames (the kernel's last block): the
// frames captured before the request are read and give their rows; a frame
// stamped after it is left. Before, the frame read with the stop was dropped
// and the rest never read.
TEST(CaptureLoop, AStopReadsWhatWasCapturedBeforeIt) {
  const int64_t frameMs = test::kFixedNow * 1000;
  Nimbrel* app = nullptr;
  test::FakeSource* source = nullptr;
  test::ProgramRun run({test::ConnectRequest(u"\\\\srv\\share"), test::ConnectResponse(5),
                        test::CreateRequest(u"old.txt"), test::CreateRequest(u"late.txt")},
                       "", [&](NimbrelInDir& n) {
                         app = n.app.get();
                         for (const char16_t* name : {u"old.txt", u"late.txt"})
                           n.files->Add(std::u16string(u"\\\\srv\\share\\") + name, 0x20,
                                        test::kFixedNow - 100, test::kFixedNow - 60,
                                        test::kFixedNow - 60);
                         n.capture.frames.back().sec = test::kFixedNow + 5;  // after the stop
                         n.app->nowMs = [frameMs] { return frameMs + 500; };
                         n.capture.live = true;
                         n.capture.endCode = 0;
                         n.capture.onQuiet = [] {};
                         n.capture.onFrame = [&](size_t index) {
                           if (index == 0) app->stopRequested.store(true);
                           source = n.capture.opened;
                         };
                       });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Has(run.console, "INFO : Stop requested.")) << run.console;
  EXPECT_TRUE(Has(run.rows, ",Connect,")) << run.rows;
  EXPECT_TRUE(Has(run.rows, "A,View,\\\\srv\\share\\old.txt\r\n")) << run.rows;
  EXPECT_FALSE(Has(run.rows, "late.txt")) << run.rows;
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->quietReads, 0);  // the frame after the stop ended the reading
}

// Frames from before the stop that keep coming are read for a second at most:
// the rest is left unread, and that is said.
TEST(CaptureLoop, AStopReadsForASecondAtMostAndSaysWhatItLeft) {
  const int64_t frameMs = test::kFixedNow * 1000;
  int64_t clockMs = frameMs + 500;
  Nimbrel* app = nullptr;
  test::ProgramRun run({test::ConnectRequest(u"\\\\srv\\share"), test::ConnectResponse(5),
                        test::CreateRequest(u"a.txt"), test::CreateRequest(u"b.txt"),
                        test::CreateRequest(u"c.txt"), test::CreateRequest(u"d.txt")},
                       "", [&](NimbrelInDir& n) {
                         app = n.app.get();
                         for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt", u"d.txt"})
                           n.files->Add(std::u16string(u"\\\\srv\\share\\") + name, 0x20,
                                        test::kFixedNow - 100, test::kFixedNow - 60,
                                        test::kFixedNow - 60);
                         n.app->nowMs = [&clockMs] { return clockMs; };
                         n.capture.live = true;
                         n.capture.endCode = 0;
                         n.capture.onQuiet = [] {};
                         n.capture.onFrame = [&](size_t index) {
                           if (index == 0)
                             app->stopRequested.store(true);
                           else
                             clockMs += 400;  // each frame read after the stop takes 400 ms
                         };
                       });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Has(run.rows, "\\\\srv\\share\\a.txt\r\n")) << run.rows;
  EXPECT_TRUE(Has(run.rows, "\\\\srv\\share\\b.txt\r\n")) << run.rows;
  EXPECT_FALSE(Has(run.rows, "c.txt")) << run.rows;
  EXPECT_FALSE(Has(run.rows, "d.txt")) << run.rows;
  EXPECT_TRUE(Has(run.console,
                  "WARN : frames captured before the stop were still being read after 1000 ms; "
                  "the rest were not read"))
      << run.console;
}

// The end-of-run report counts the server's lists taken: on the console and
// in the debug log, and in the error log too once a take failed; a list never
// taken (here the tree connects) has no last length, -1. A server whose lists
// were never taken (a recorded one) has no such line.
TEST(CaptureLoop, TheReportCountsTheServersListsAndSaysAFailedOneAsAnError) {
  for (int failed : {-1, 0, 1}) {
    SCOPED_TRACE(failed);
    test::ProgramRun run({}, "", [failed](NimbrelInDir& n) {
      if (failed < 0) return;
      n.server->sessions.takes = 3;
      n.server->sessions.failedTakes = static_cast<uint64_t>(failed);
      n.server->sessions.tookMs = 12;
      n.server->openFiles.takes = 2;
      n.server->openFiles.tookMs = 40;
    });
    const std::string want = "server lists taken: sessions 3 (failed " + std::to_string(failed) +
                             ", last 12 ms), tree connects 0 (failed 0, last -1 ms), open files 2 "
                             "(failed 0, last 40 ms)";
    EXPECT_EQ(Has(run.console, "INFO : " + want + "\n"), failed >= 0) << run.console;
    EXPECT_EQ(Has(run.debug, "][Info]: " + want + "\r\n"), failed >= 0) << run.debug;
    EXPECT_EQ(Has(run.errors, "][Info]: " + want + "\r\n"), failed > 0) << run.errors;
    EXPECT_EQ(Has(run.console, "server lists taken"), failed >= 0) << run.console;
  }
}

}  // namespace
}  // namespace nbl
