// The recorded captures through the whole pipeline, compared byte for byte
// with the outputs committed beside this test: the access log, and the error
// log, debug log and console at every trace level (their source line numbers
// and the temporary folder blanked out). A change to any row or trace shows
// up here as a diff. NBL_GOLDEN_UPDATE=1 rewrites the expected files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/frames.h"
#include "tests/support/nimbrel_fixture.h"
#include "tools/replay/replay.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;

// A disk on which every path has a fixed, varied state, so that the rows show
// each access kind: missing, folder, new, viewed and written files.
class HashedFileSystem : public FileSystemView {
 public:
  bool GetAttributes(std::u16string_view path, FileAttributeData* out) override {
    switch (Kind(path)) {
      case 0:
        return false;
      case 1:
        *out = {kAttrDirectory, 1000, 1000, 1000};
        return true;
      case 2:
        *out = {kAttrArchive, 1000, 1000, 1000};
        return true;
      case 3:
        *out = {kAttrArchive | kAttrReadOnly, 1000, 1000, 2000};
        return true;
      default:
        *out = {kAttrArchive, 1000, 4000000000, 2000};
        return true;
    }
  }
  int FindFileOrFolder(std::u16string_view path) override {
    int kind = Kind(path);
    return kind == 0 ? 0 : kind == 1 ? 2 : 1;
  }
  bool IsLocalRoot(std::u16string_view root) const override {
    return !root.empty() && root[0] == u'/';
  }

 private:
  static int Kind(std::u16string_view path) {
    uint32_t h = 2166136261u;
    for (char16_t c : path) h = (h ^ c) * 16777619u;
    return static_cast<int>(h % 5);
  }
};

// The temporary folder becomes <DIR>, and the source line of a report line
// ("[func][123]") becomes "[func][#]".
std::string Normalise(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find(dir)) != std::string::npos;)
    text.replace(at, dir.size(), "<DIR>");
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '[' || i == 0 || text[i - 1] != ']') continue;
    size_t end = i + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > i + 1 && end < text.size() && text[end] == ']') {
      out.push_back('#');
      i = end - 1;
    }
  }
  return out;
}

void Compare(const std::string& name, const std::string& actual) {
  const std::string path = std::string(NBL_GOLDEN_DIR "/") + name;
  if (std::getenv("NBL_GOLDEN_UPDATE") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::string expected = ReadFile(path);
  ASSERT_FALSE(expected.empty()) << path << " is missing";
  if (expected == actual) return;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  size_t from = expected.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  FAIL() << name << " differs at byte " << at << "\nexpected: " << expected.substr(from, 300)
         << "\nactual:   " << actual.substr(from, 300);
}

struct Outputs {
  std::string log, err, dbg, console, json;
};

// One replay of a recorded capture with every trace on, in a fresh folder;
// its frames are those of `capture` when given. frameAhead: the wire stage
// runs on the reading thread, as a replay has it; off, on the handling thread.
Outputs Replayed(const std::string& name, bool json, const std::string& capture = "",
                 bool frameAhead = true) {
  const std::string base = std::string(NBL_TEST_DATA "/") + name;
  TempDir dir;
  test::WriteFile(dir.File("Nimbrel.ini"),
                  "[Option]\nDBGmode=5\nDBGmodePrt=5\nPrintMode=1\nAccessDataCnt=64\n"
                  "SessionSetupCnt=16\nSmbOpenFileCnt=16\n");
  ReplayOptions o;
  o.folder = dir.path().string();
  o.capture = capture.empty() ? base + ".pcap" : capture;
  o.sessions = base + ".sessions.json";
  if (json) o.jsonPath = dir.File("rows.jsonl");
  o.frameAhead = frameAhead;
  auto app = std::make_unique<Nimbrel>();
  test::ConsoleCapture console;
  app->console.out = console.out();
  app->console.in = nullptr;
  app->now = [] { return test::kFixedNow; };
  app->files = std::make_unique<HashedFileSystem>();
  test::FakeResolver resolver;
  resolver.names["10.99.0.2"] = "labclient";
  app->resolveName = [&resolver](const char* ip, char* host, size_t cap) {
    return resolver(ip, host, cap);
  };
  std::string why;
  EXPECT_EQ(Replay(o, *app, &why), 0) << why;
  app->diag.CloseLogs();
  const std::string folder = dir.path().string();
  return {
      ReadFile(dir.File("Nimbrel.log")), Normalise(ReadFile(dir.File("NimbrelERR.log")), folder),
      Normalise(ReadFile(dir.File("NimbrelDBG.log")), folder), Normalise(console.Text(), folder),
      json ? ReadFile(dir.File("rows.jsonl")) : std::string()};
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, OutputsAreUnchanged) {
  const std::string name = GetParam();
  Outputs run = Replayed(name, false);
  Compare(name + ".log", run.log);
  Compare(name + ".err.txt", run.err);
  Compare(name + ".dbg.txt", run.dbg);
  Compare(name + ".console.txt", run.console);
}

// The JSON Lines of a run carry the rows of its access log, field by field,
// and the access log is the same with JSON Lines on.
TEST_P(Golden, JsonLinesCarryTheSameRows) {
  const std::string name = GetParam();
  Outputs run = Replayed(name, true);
  Compare(name + ".log", run.log);
  Compare(name + ".jsonl", run.json);
  std::vector<std::string> rows = Split(run.log, '\n');
  rows.erase(rows.begin());  // title
  rows.pop_back();           // after the last line end
  std::vector<std::string> lines = Split(run.json, '\n');
  lines.pop_back();
  ASSERT_EQ(rows.size(), lines.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> c = Split(rows[i].substr(0, rows[i].size() - 1), ',');  // no CR
    auto j = nlohmann::json::parse(lines[i]);
    // File rows have 16 columns; tree rows 15, their share where a file row
    // has its access status.
    ASSERT_EQ(c.size(), j.contains("access") ? 16u : 15u);
    // 20261211 03:05:36.247166 is 2026-12-11T03:05:36.247166+00:00 (TZ=UTC)
    const std::string t = c[0];
    EXPECT_EQ(j["time"], t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" +
                             t.substr(9) + "+00:00");
    EXPECT_EQ(j["action"], c[1]);
    EXPECT_EQ(std::to_string(j["process_id"].get<uint64_t>()), c[2]);
    EXPECT_EQ(std::to_string(j["session_id"].get<uint64_t>()), c[3]);
    EXPECT_EQ(j["tree_id"].is_null() ? "" : std::to_string(j["tree_id"].get<uint64_t>()), c[4]);
    EXPECT_EQ(j["server_ip"], c[5]);
    EXPECT_EQ(std::to_string(j["server_port"].get<int>()), c[6]);
    EXPECT_EQ(j["client_ip"], c[7]);
    EXPECT_EQ(std::to_string(j["client_port"].get<int>()), c[8]);
    EXPECT_EQ(j["client_name"], c[9]);
    EXPECT_EQ(j["user"], c[10]);
    EXPECT_EQ(std::to_string(j["idle_time"].get<uint64_t>()), c[11]);
    EXPECT_EQ(std::to_string(j["session_time"].get<uint64_t>()), c[12]);
    if (j.contains("access")) {
      EXPECT_EQ(j["attributes"], c[13]);
      EXPECT_EQ(j["access"], c[14]);
      EXPECT_EQ(j["path"], c[15]);
      EXPECT_EQ(j["share_path"].get<std::string>() + j["name"].get<std::string>(), c[15]);
    } else {
      EXPECT_EQ(c[13], "");
      // A DisConnect row leaves the share out of the CSV; JSON Lines keeps it.
      if (c[1] != "DisConnect") {
        EXPECT_EQ(j["share_path"], c[14]);
      }
    }
  }
}

// The same rows when the client's segments came in fragments.
TEST_P(Golden, FragmentedSegmentsGiveTheSameRows) {
  if (std::getenv("NBL_GOLDEN_UPDATE") != nullptr) GTEST_SKIP() << "compares with the rows above";
  const std::string name = GetParam();
  TempDir scratch;
  const std::string capture = scratch.File("fragmented.pcap");
  const size_t datagrams =
      test::WriteFragmented(std::string(NBL_TEST_DATA "/") + name + ".pcap", capture, 64);
  Outputs run = Replayed(name, false, capture);
  Compare(name + ".log", run.log);
  // Every datagram was made whole, none is left.
  const size_t at = run.console.find("INFO : IP fragments ");
  ASSERT_NE(at, std::string::npos) << run.console;
  unsigned long long fragments = 0, reassembled = 0, pending = 1, held = 1;
  ASSERT_EQ(std::sscanf(run.console.c_str() + at,
                        "INFO : IP fragments %llu (duplicates 0): datagrams reassembled %llu, "
                        "still pending %llu, bytes held %llu",
                        &fragments, &reassembled, &pending, &held),
            4);
  EXPECT_GT(datagrams, 10u);
  EXPECT_EQ(reassembled, datagrams);
  EXPECT_GT(fragments, 2 * reassembled);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(held, 0u);
  EXPECT_NE(run.console.find("INFO : IP datagrams dropped: overlapping 0, timed out 0, evicted 0, "
                             "too many fragments 0, too large 0, malformed 0, cut by the "
                             "snapshot length 0\n"),
            std::string::npos);
}

// What another host on the network can send blindly changes no row: copies
// with wrong sums, the same requests on connections the server resets, and
// segments and RSTs far beyond the window, around every segment to the server.
TEST_P(Golden, BlindAttacksChangeNoRow) {
  if (std::getenv("NBL_GOLDEN_UPDATE") != nullptr) GTEST_SKIP() << "compares with the rows above";
  const std::string name = GetParam();
  TempDir scratch;
  const std::string capture = scratch.File("attacked.pcap");
  const size_t attacked =
      test::WriteWithAttacks(std::string(NBL_TEST_DATA "/") + name + ".pcap", capture);
  Outputs run = Replayed(name, false, capture);
  Compare(name + ".log", run.log);
  const size_t at = run.console.find("INFO : segments held for the receiver's acknowledgement ");
  ASSERT_NE(at, std::string::npos) << run.console;
  unsigned long long held = 0, never = 0, outside = 0, bad = 0, acks = 0, resets = 0;
  ASSERT_EQ(std::sscanf(run.console.c_str() + at,
                        "INFO : segments held for the receiver's acknowledgement %llu (never "
                        "acknowledged %llu); ignored as the receiver would: outside its window "
                        "%llu, bad checksums %llu, acknowledgements of unseen bytes %llu, RST and "
                        "FIN outside the stream %llu",
                        &held, &never, &outside, &bad, &acks, &resets),
            6);
  EXPECT_GT(attacked, 10u);
  EXPECT_EQ(bad, attacked);
  EXPECT_EQ(never, attacked);  // each spoofed request, reset unread
  EXPECT_EQ(outside, attacked);
  EXPECT_EQ(resets, attacked);
}

// The wire stage run ahead on the reading thread hands the handling thread
// what it would have found itself: every output, traces and end-of-run counts
// included, is the same, also where fragments are put back together,
// segments wait for their acknowledgement and connections are reset.
TEST_P(Golden, FramingAheadChangesNoOutput) {
  if (std::getenv("NBL_GOLDEN_UPDATE") != nullptr) GTEST_SKIP() << "compares two runs";
  const std::string name = GetParam();
  const std::string recorded = std::string(NBL_TEST_DATA "/") + name + ".pcap";
  TempDir scratch;
  const std::string fragmented = scratch.File("fragmented.pcap");
  const std::string attacked = scratch.File("attacked.pcap");
  test::WriteFragmented(recorded, fragmented, 64);
  test::WriteWithAttacks(recorded, attacked);
  // A connection reset under an open tree: its end reaches the handling
  // (the tree goes with it) between the PDUs around it.
  const std::string reset = scratch.File("reset.pcap");
  {
    std::vector<test::TimedFrame> frames;
    auto add = [&frames](const test::Bytes& data) {
      test::TimedFrame f;
      f.usec = static_cast<int32_t>(frames.size() * 1000);
      f.data = data;
      frames.push_back(f);
    };
    test::FrameSpec connect;
    connect.command = 0x03;
    connect.messageId = 1;
    connect.sessionId = 7;
    connect.body = test::TreeConnectRequestBody(u"\\\\10.99.0.1\\data");
    add(test::BuildFrame(connect));
    test::FrameSpec connected = connect;
    connected.treeId = 5;
    connected.body = test::TreeConnectResponseBody();
    add(test::BuildFrame(connected.Response()));
    test::FrameSpec open = connected;
    open.Response();  // back to a request
    open.flags = 0;
    open.command = 0x05;
    open.messageId = 2;
    open.body = test::CreateRequestBody(u"report.txt");
    add(test::BuildFrame(open));
    test::SegmentSpec rst;
    rst.tcpFlags = 0x14;  // RST ACK
    add(test::BuildSegment(rst));
    test::SequenceFrames(&frames);
    test::WritePcap(reset, frames);
  }
  for (const std::string& capture : {recorded, fragmented, attacked, reset}) {
    SCOPED_TRACE(capture);
    const Outputs inline_ = Replayed(name, true, capture, false);
    const Outputs ahead = Replayed(name, true, capture, true);
    EXPECT_EQ(ahead.log, inline_.log);
    EXPECT_EQ(ahead.json, inline_.json);
    EXPECT_EQ(ahead.err, inline_.err);
    EXPECT_EQ(ahead.dbg, inline_.dbg);
    EXPECT_EQ(ahead.console, inline_.console);
    if (capture == reset) {
      EXPECT_NE(ahead.console.find("trees let go: with their connection 1,"), std::string::npos)
          << ahead.console;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lab, Golden, ::testing::Values("smb2-ts", "smb3-ts", "smb2-nots"));

}  // namespace
}  // namespace nbl
