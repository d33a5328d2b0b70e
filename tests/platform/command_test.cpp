// The alert command: run without a shell, fed on its input, bounded in time.
#include "platform/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nbl {
namespace {

TEST(AlertCommand, FailuresAreSaid) {
  struct {
    std::vector<std::string> args;
    int64_t timeoutMs;
    bool started, timedOut;
    const char* why;
  } cases[] = {
      {{"true"}, 5000, true, false, ""},
      {{"false"}, 5000, true, false, "ended with exit status 1"},
      {{"/nonexistent/cmd"}, 5000, false, false, "cannot be run"},
      {{"sleep", "30"}, 200, true, true, "did not end within 200 ms"},
      // It never reads its input: the write must not end us with SIGPIPE.
      {{"sh", "-c", "exit 0"}, 5000, true, false, ""},
  };
  const std::string big(1 << 20, 'x');
  for (const auto& c : cases) {
    CommandResult r = RunWithInput(c.args, big, c.timeoutMs);
    EXPECT_EQ(r.started, c.started) << c.args[0];
    EXPECT_EQ(r.timedOut, c.timedOut) << c.args[0];
    EXPECT_NE(r.why.find(c.why), std::string::npos) << c.args[0] << ": " << r.why;
    if (c.why[0] == 0) {
      EXPECT_TRUE(r.why.empty()) << r.why;
    }
  }
  EXPECT_EQ(SplitCommandLine(R"(  "C:\Program Files\a.exe" -x  "b c" d)"),
            (std::vector<std::string>{R"(C:\Program Files\a.exe)", "-x", "b c", "d"}));
}

}  // namespace
}  // namespace nbl
