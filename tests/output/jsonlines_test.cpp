// JSON Lines: names as the wire gave them, valid UTF-8 whatever the name
// holds, and a JSON file that cannot be opened leaves the access log alone.
#include "capture/output/jsonlines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::ConnectRequest;
using test::ConnectResponse;
using test::CreateRequest;
using test::ProgramRun;

// Each case puts the same UTF-16 text in both the name and the user field, so a single parse
// checks that both are escaped and converted alike; a parse that throws fails the case.
TEST(JsonLines, NamesKeepEveryCharacterAndStayValidUtf8) {
  struct Case {
    const char* what;
    std::u16string name;
    std::string utf8;  // what the parsed "name" must be
  };
  // In the lone-surrogate case the unpaired unit is replaced, and the "x" after it must still come
  // through.
  const Case cases[] = {
      {"plain", u"a.txt", "a.txt"},
      {"quote and backslash", u"a\"b\\c", "a\"b\\c"},
      {"control characters", u"a\nb\x01", "a\nb\x01"},
      {"outside code page 932", u"caf\u00e9 \u00fc \u20ac", "caf\xc3\xa9 \xc3\xbc \xe2\x82\xac"},
      {"Japanese", u"\u5831\u544a.txt", "\xe5\xa0\xb1\xe5\x91\x8a.txt"},
      {"outside the BMP", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccessRow row;
    row.fileAccess = true;
    row.sec = test::kFixedNow;
    row.usec = 7;
    row.sharePath = u"\\\\srv\\share\\";
    row.name = c.name;
    row.userName = c.name;
    row.status = kStatusView;
    // Attribute bits 0x21 must come out as the letters "A|R", joined by '|'.
    row.attributes = 0x21;
    std::string line;
    AppendJsonRow(row, &line);
    ASSERT_EQ(line.back(), '\n');
    // find gives the first '\n'. It being the last byte proves that a line end inside the name
    // (the control-character case) was escaped, not written raw.
    EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line per row
    auto j = nlohmann::json::parse(line);         // throws on invalid UTF-8
    EXPECT_EQ(j["name"], c.utf8);
    EXPECT_EQ(j["user"], c.utf8);
    EXPECT_EQ(j["access"], "View");
    EXPECT_EQ(j["attributes"], "A|R");
    // The time is sec and usec as ISO 8601 with a six-digit fraction and the offset of the local
    // zone, which is UTC in these tests.
    EXPECT_EQ(j["time"], "2026-12-11T09:30:05.000007+00:00");
  }
}

// Covers what a row does not know: the share, and whether an answer was seen.
TEST(JsonLines, ShareAndAnswerAreNullWhereNotKnown) {
  struct Case {
    const char* what;
    bool shareKnown, answered;
    uint32_t ntStatus;
    const char* share;  // what "share" and "nt_status" must be; nullptr for null
    const char* ntText;
    std::string path;
  } cases[] = {
      {"known share, accepted", true, true, 0, "data", "0x00000000", "\\\\srv\\data\\a.txt"},
      {"refused", true, true, 0xC0000022, "data", "0xC0000022", "\\\\srv\\data\\a.txt"},
      {"no answer seen", true, false, 0, "data", nullptr, "\\\\srv\\data\\a.txt"},
      {"share unknown", false, true, 0, nullptr, "0x00000000", "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccessRow row;
    row.fileAccess = true;
    // With the share unknown, the share path is empty and the expected "path" is the bare name.
    row.sharePath = c.shareKnown ? u"\\\\srv\\data\\" : u"";
    row.shareName = u"data";
    row.shareKnown = c.shareKnown;
    row.answered = c.answered;
    row.ntStatus = c.ntStatus;
    row.name = u"a.txt";
    // The status follows the NT status, so a refused answer must read "Denied" and an accepted one
    // "View".
    row.status = c.ntStatus != 0 ? kStatusDenied : kStatusView;
    std::string line;
    AppendJsonRow(row, &line);
    auto j = nlohmann::json::parse(line);
    // "share" and "share_path" are given together or are both null; shareName alone does not make
    // the share known.
    if (c.share != nullptr) {
      EXPECT_EQ(j["share"], c.share);
      EXPECT_EQ(j["share_path"], "\\\\srv\\data\\");
    } else {
      EXPECT_TRUE(j["share"].is_null());
      EXPECT_TRUE(j["share_path"].is_null());
    }
    // An answered row shows the NT status as 0x and eight upper-case hex digits, even when it is
    // zero. Only a row with no answer seen gets null.
    if (c.ntText != nullptr)
      EXPECT_EQ(j["nt_status"], c.ntText);
    else
      EXPECT_TRUE(j["nt_status"].is_null());
    EXPECT_EQ(j["path"], c.path);
    EXPECT_EQ(j["access"], c.ntStatus != 0 ? "Denied" : "View");
  }
}

// Runs the program on a connect, its answer and a create, with a JSON Lines path in [Output]. A
// path that cannot be opened must be reported on the console and in the error log, and the access
// log is still written.
TEST(JsonLines, LiveProgramWritesBothOutputsOrReportsTheJsonFile) {
  struct Case {
    const char* what;
    std::string path;  // relative to the test folder; "<dir>" is the folder itself
    bool written;
  };
  const Case cases[] = {
      {"a file beside the logs", "rows.jsonl", true},
      {"a folder that does not exist", "missing/rows.jsonl", false},
      {"a folder, not a file", "<dir>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "{dir}" in the setting is the run's own folder; jsonPath below is the same path spelled out,
    // as the program reports it.
    const std::string setting = c.path == "<dir>" ? "{dir}" : "{dir}/" + c.path;
    ProgramRun run({ConnectRequest(u"\\\\srv\\share"), ConnectResponse(5), CreateRequest(u"a.txt")},
                   "", nullptr, "[Output]\nJsonLogFileFullPath=" + setting + "\n");
    // For the folder case, the path in the messages is the folder itself.
    const std::string jsonPath = c.path == "<dir>" ? run.dir.path().string() : run.dir.File(c.path);
    EXPECT_EQ(run.exitCode, 0);
    // The access log has its three rows either way.
    EXPECT_NE(run.rows.find(",Connect,"), std::string::npos);
    EXPECT_NE(run.rows.find(",Access,"), std::string::npos);
    EXPECT_NE(run.rows.find("\\\\srv\\share\\a.txt\r\n"), std::string::npos);
    if (c.written) {
      std::ifstream in(jsonPath);
      std::string line;
      int lines = 0;
      // Each line must parse on its own and hold an "action" field; there is one line per
      // access-log row, three in all.
      while (std::getline(in, line)) {
        EXPECT_TRUE(nlohmann::json::parse(line).contains("action"));
        ++lines;
      }
      EXPECT_EQ(lines, 3);
      // When the file is written, the error log says nothing of JSON Lines.
      EXPECT_EQ(run.errors.find("JSON Lines"), std::string::npos) << run.errors;
    } else {
      EXPECT_NE(run.console.find("ERROR : JSON Lines log cannot be opened : " + jsonPath),
                std::string::npos)
          << run.console;
      EXPECT_NE(run.errors.find("[Err]: JSON Lines log open error !! [" + jsonPath + "]"),
                std::string::npos)
          << run.errors;
    }
  }
}

}  // namespace
}  // namespace nbl
