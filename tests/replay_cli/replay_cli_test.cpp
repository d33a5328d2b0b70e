// The nimbrel-replay command line, run as a user runs it: the built tool in a
// child process, its exit status and what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/frames.h"
#include "tests/support/logrows.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;

struct Outcome {
  int status = -1;  // exit status; -1 when the tool did not exit on its own
  std::string out, err;
};

// Runs the tool with stdin empty and stdout and stderr caught in files, so
// that neither pipe can fill up while we wait.
Outcome RunTool(const std::vector<std::string>& args, const TempDir& scratch) {
  Outcome r;
  const std::string outPath = scratch.File("stdout"), errPath = scratch.File("stderr");
  std::vector<std::string> argvText{NBL_REPLAY_EXE};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.err = std::string("posix_spawn: ") + std::strerror(rc);
    return r;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

struct Case {
  const char* name;
  int status;
  std::string says;               // a part of stderr, or of stdout with `onStdout`
  std::vector<std::string> args;  // "{data}" and "{dir}" stand for the data and a fresh folder
  bool onStdout = false;
  bool plays = false;  // the capture is played: the access log is checked
};

// The row's name in test listings, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const char kTry[] = "Try 'nimbrel-replay --help'.\n";
const std::string kCap = "{data}/smb2-ts.pcap";
const std::string kSessions = "{data}/smb2-ts.sessions.json";

// clang-format off
const std::vector<Case> kCases = {
  {"Help", 0, "usage: nimbrel-replay [options] CAPTURE.pcap\n", {"--help"}, true},
  {"ShortHelp", 0, "  -o, --out DIR", {"-h"}, true},
  {"Version", 0, "nimbrel-replay 1.", {"--version"}, true},
  {"ShortVersion", 0, "nimbrel-replay ", {"-V"}, true},
  {"UnknownOption", 2, "unknown option '--frob'", {"--frob", kCap}},
  {"UnknownOptionWithValue", 2, "unknown option '--frob'", {"--frob=1", kCap}},
  {"UnknownShortOption", 2, "unknown option '-x'", {"-x", kCap}},
  {"UnknownShortInACluster", 2, "unknown option '-x'", {"--samba", "-rx", kCap}},
  {"AmbiguousOption", 2, "ambiguous option '--se' (--server, --sessions)", {"--se", "x", kCap}},
  {"ValueToASwitch", 2, "--samba takes no value", {"--samba=yes", kCap}},
  {"MissingValue", 2, "--out needs a value", {kCap, "--out"}},
  {"MissingShortValue", 2, "-o needs a value", {kCap, "-o"}},
  {"EmptyValue", 2, "--json needs a value", {"--json=", kCap}},
  {"NoCapture", 2, "no capture file given", {"--out", "{dir}"}},
  {"TwoCaptures", 2, "more than one capture file: a.pcap b.pcap", {"a.pcap", "b.pcap"}},
  {"CaptureFromStandardInput", 2, "standard input", {"-"}},
  {"BadServer", 2, "--server wants an IPv4 or IPv6 address, not 'x'", {"--server", "x", kCap}},
  {"ServerOutOfRange", 2, "--server wants an IPv4 or IPv6 address, not '10.0.0.256'",
   {"-s", "10.0.0.256", kCap}},
  {"MaxFlowsNotANumber", 2, "--max-flows wants a number from 1 to 1000000, not '0'",
   {"--max-flows", "0", kCap}},
  {"OutNotAFolder", 2, "--out: '" + kCap + "' is not a folder", {"--out", kCap, kCap}},
  {"OutMissing", 2, "--out: '{dir}/none' is not a folder", {"--out", "{dir}/none", kCap}},
  {"IniMissing", 2, "--ini: '{dir}/none.ini' is not a file", {"--ini", "{dir}/none.ini", kCap}},
  {"SessionsMissing", 2, "--sessions: cannot read", {"--sessions", "{dir}/none.json", kCap}},
  {"CaptureMissing", 1, "cannot read capture file '{dir}/none.pcap': No such file or directory",
   {"--out", "{dir}", "{dir}/none.pcap"}},
  {"CaptureNotAPcap", 1, "cannot read capture file '" + kSessions + "'",
   {"--out", "{dir}", kSessions}},
  {"Plays", 0, "listening on", {"--out", "{dir}", "--sessions", kSessions, kCap}, true, true},
  {"PlaysWithASummary", 0,
   "rows 18: Connect 2, Access 14 (of them tree connects 2), DisConnect 2\n"
   "file rows by access: New 3, View 3, Write 1, Open 1, Delete 3, Rename 1, NotFind 0, Denied 0\n"
   "refused by the server: tree connects 0, opens and renames 0; rows without a share 0; rows "
   "without the server's answer 0\n"
   "sessions in rows 2: named from the server's list 1, from the wire 1, unnamed 0",
   {"--quiet", "--out", "{dir}", "--sessions", kSessions, kCap}, false, true},
  {"PlaysWithShortOptions", 0, "listening on",
   {"-o", "{dir}", "--sessions", kSessions, "-s", "10.99.0.1", kCap}, true, true},
  {"PlaysWithTwoFlowDirections", 0, "flows evicted",
   {"--out", "{dir}", "--sessions", kSessions, "--max-flows", "2", kCap}, true, true},
};
// clang-format on

std::string Expand(std::string text, const std::string& dir) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{data}", NBL_TEST_DATA},
                                 std::pair<std::string, std::string>{"{dir}", dir}}) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  return text;
}

class ReplayCommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayCommandLine, ExitsAndSays) {
  const Case& c = GetParam();
  TempDir scratch, dir;
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Expand(a, dir.path().string()));
  Outcome r = RunTool(args, scratch);
  const std::string says = Expand(c.says, dir.path().string());
  ASSERT_EQ(r.status, c.status) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE((c.onStdout ? r.out : r.err).find(says), std::string::npos) << "stdout:\n"
                                                                        << r.out << "\nstderr:\n"
                                                                        << r.err;
  if (c.status == 2) {
    // One line of ours and the pointer to the usage: getopt says nothing itself.
    std::vector<std::string> lines = test::LinesOf(r.err, "\n");
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("nimbrel-replay: ", 0), 0u) << r.err;
    EXPECT_EQ(lines[1] + "\n", kTry);
    EXPECT_EQ(r.out, "");
  }
  if (c.status == 0 && c.onStdout && !c.plays) {
    EXPECT_EQ(r.err, "");
  }
  if (!c.plays) return;

  // The access log is written, and without --resolve no client name is looked
  // up: the client's workstation name from its sign-in stands in.
  std::vector<std::string> rows = test::LinesOf(ReadFile(dir.File("Nimbrel.log")));
  ASSERT_GT(rows.size(), 1u) << "no rows in " << dir.File("Nimbrel.log");
  EXPECT_EQ(rows[0].rfind("Time,Action,", 0), 0u) << rows[0];
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> fields = test::CsvFields(rows[i]);
    ASSERT_GE(fields.size(), 11u) << rows[i];
    EXPECT_EQ(fields[7], "10.99.0.2") << rows[i];
    EXPECT_EQ(fields[9], "NBLCLI") << rows[i];  // Client Computer Name
    EXPECT_EQ(fields[10], "labuser") << rows[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayCommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A capture file cut short: the rows of the frames before the cut are
// written, the reason goes to standard error (not among the console's lines
// on standard output), and the status is 1, as for any file that cannot be
// read.
TEST(ReplayCommandLineCutFile, KeepsTheRowsBeforeTheCutAndSaysWhy) {
  const std::string whole = ReadFile(NBL_TEST_DATA "/smb2-ts.pcap");
  ASSERT_GT(whole.size(), 1000u);
  const size_t firstRecord = 24 + 16 + 10;  // file header, record header, 10 bytes of the frame
  struct {
    const char* name;
    size_t keep;
    bool server;
    const char* says;
    bool rows;
  } cases[] = {
      {"InTheLastFrame", whole.size() - 3, false, "' beyond frame ", true},
      {"InTheFirstFrame", firstRecord, false, "cannot read capture file '", false},
      {"InTheFirstFrameWithAServer", firstRecord, true, "' beyond frame 0: ", false},
  };
  for (const auto& c : cases) {
    TempDir scratch, dir;
    const std::string cut = dir.File("cut.pcap");
    test::WriteFile(cut, whole.substr(0, c.keep));
    std::vector<std::string> args = {"--quiet", "--out", dir.path().string(), "--sessions",
                                     NBL_TEST_DATA "/smb2-ts.sessions.json"};
    if (c.server) args.insert(args.end(), {"--server", "10.99.0.1"});
    args.push_back(cut);
    Outcome r = RunTool(args, scratch);
    EXPECT_EQ(r.status, 1) << c.name << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    EXPECT_NE(r.err.find(std::string("nimbrel-replay: ") + "cannot read capture file '" + cut),
              std::string::npos)
        << c.name << "\n"
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out.find("Error reading"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("capture library -1"), std::string::npos) << c.name << "\n" << r.out;
    const size_t lines = test::LinesOf(ReadFile(dir.File("Nimbrel.log"))).size();
    if (c.rows) {
      EXPECT_GT(lines, 10u) << c.name;
      EXPECT_NE(r.out.find("dropped by the capture library: none in a file"), std::string::npos)
          << c.name << "\n"
          << r.out;
    } else {
      EXPECT_LE(lines, 1u) << c.name;  // the title at most
    }
  }
}

// A capture whose client segments came in IP fragments: the summary says
// what was put back together; a capture without fragments has no such line.
TEST(ReplayCommandLineFragments, TheSummarySaysWhatWasReassembled) {
  TempDir scratch, dir;
  const std::string fragmented = dir.File("fragmented.pcap");
  const size_t datagrams = test::WriteFragmented(NBL_TEST_DATA "/smb2-ts.pcap", fragmented, 64);
  ASSERT_GT(datagrams, 10u);
  Outcome r = RunTool({"--quiet", "--out", dir.path().string(), "--sessions",
                       NBL_TEST_DATA "/smb2-ts.sessions.json", fragmented},
                      scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rows 18: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("datagrams reassembled " + std::to_string(datagrams) +
                       ", still pending 0, bytes held 0; dropped: overlapping 0, timed out 0, "
                       "evicted 0, too many fragments 0, too large 0, malformed 0, cut by the "
                       "snapshot length 0\n"),
            std::string::npos)
      << r.err;
  Outcome plain = RunTool({"--quiet", "--out", dir.path().string(), "--sessions",
                           NBL_TEST_DATA "/smb2-ts.sessions.json", NBL_TEST_DATA "/smb2-ts.pcap"},
                          scratch);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("IP fragments"), std::string::npos) << plain.err;
}

TEST(ReplayCommandLineHelp, NamesEveryOption) {
  TempDir scratch;
  Outcome r = RunTool({"--help"}, scratch);
  ASSERT_EQ(r.status, 0);
  for (const char* option : {"--out", "--ini", "--server", "--sessions", "--samba", "--json",
                             "--resolve", "--quiet", "--max-flows", "--help", "--version"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace nbl
