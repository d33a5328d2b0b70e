// One trace, two writers: the console's copy as the template says it, the
// debug log's marked with the message's direction, each by its own level.
#include "capture/output/diag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/tempdir.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;

struct TraceRun {
  TraceRun(int32_t debugLevel, int32_t consoleLevel)
      : DBGmode(debugLevel), DBGmodePrt(consoleLevel), out(std::tmpfile()) {
    console.out = out;
    std::strcpy(diag.dbgPath, dir.File("dbg.log").c_str());
    diag.DBG_LOG_PRINT(u"", 0);
  }
  ~TraceRun() { std::fclose(out); }
  std::string ConsoleText() {
    std::fflush(out);
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    return text;
  }
  std::string Debug() {
    diag.CloseLogs();
    return ReadFile(dir.File("dbg.log"));
  }

  TempDir dir;
  int32_t DBGmode, DBGmodePrt, flush = 0, buffer = 0;
  std::FILE* out;
  Console console;
  Diag diag{{DBGmode, DBGmodePrt, flush, buffer}, console};
};

TEST(DiagTrace, TheDebugLogsCopyIsMarkedWithTheDirection) {
  struct Case {
    TraceDir dir;
    const char* debug;
  } cases[] = {
      {TraceDir::kNone, "TREE 7 ---START ---\r\n"},
      {TraceDir::kRequest, "<< TREE 7 ---START ---\r\n"},
      {TraceDir::kResponse, ">> TREE 7 ---START ---\r\n"},
  };
  for (const Case& c : cases) {
    TraceRun run(1, 1);
    run.diag.Trace(1, c.dir, u"TREE %d ---START ---\n", 7);
    EXPECT_EQ(run.ConsoleText(), "TREE 7 ---START ---\n");
    EXPECT_EQ(run.Debug(), c.debug);
  }
}

TEST(DiagTrace, EachWriterFollowsItsOwnLevel) {
  TraceRun consoleOnly(0, 2);
  consoleOnly.diag.Trace(2, TraceDir::kRequest, u"x\n");
  EXPECT_EQ(consoleOnly.ConsoleText(), "x\n");
  EXPECT_EQ(consoleOnly.Debug(), "");
  TraceRun debugOnly(2, 1);
  debugOnly.diag.Trace(2, TraceDir::kRequest, u"x\n");
  EXPECT_EQ(debugOnly.ConsoleText(), "");
  EXPECT_EQ(debugOnly.Debug(), "<< x\r\n");
}

// A marked line is cut where the same text written whole would be, and keeps
// its line end.
TEST(DiagTrace, AMarkedLineIsCutAsTheWholeTextWouldBe) {
  const std::u16string name(300, u'n');
  TraceRun traced(1, 0);
  traced.diag.Trace(1, TraceDir::kResponse, u"name %s\n", name);
  TraceRun whole(1, 0);
  whole.diag.ToDbg(u">> name %s\n", name);
  const std::string line = traced.Debug();
  EXPECT_EQ(line, whole.Debug());
  EXPECT_EQ(line.size(), kLineLimit);  // 255 units, and the CR the log puts before the LF
  EXPECT_EQ(line.substr(0, 8), ">> name ");
  EXPECT_EQ(line.substr(line.size() - 3), "n\r\n");
}

}  // namespace
}  // namespace nbl
