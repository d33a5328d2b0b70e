/*
 * Checks how the adapter is chosen from [Capture] DeviceName and how times of day are parsed. Each
 * case adds DBGmode=1 to its settings, runs the whole program against the fake adapter list with
 * fed console answers, then checks the exit code, the adapter opened, console texts that must
 * appear in order, texts that must not appear, and, when asked, a line of the debug log. TimeOfDay
 * feeds ParseTimeOfDay texts with the minutes each one gives, -1 where a text is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture/frame/capturesettings.h"
#include "capture/frame/nimbrel.h"
#include "capture/frame/run.h"
#include "tests/support/nimbrel_fixture.h"

namespace nbl {
namespace {

using test::NimbrelInDir;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The fake adapter list: 1. veth-test ("test adapter", 10.99.0.1), 2. bare
// (no description, no address).
struct DeviceNameCase {
  const char* label;
  std::string settings;  // [Option] then [Capture] lines
  int exitCode;
  const char* opened;                // the adapter opened; empty: none
  // Searched in this order: each text is looked for only after the end of the one found before it.
  std::vector<std::string> console;  // texts the console shows, in order
  std::vector<std::string> notOnConsole;
  const char* debugLine;  // a text of the debug log; empty: none asked
};

// With auto-run, a known name or description picks its adapter even where DeviceSetNo names
// another, and an unknown one lists the adapters and ends with -1; without auto-run the name is
// not used and the fed answers choose adapter 1.
const DeviceNameCase kCases[] = {
    {"the name alone",
     "[Option]\nAutoRun=1\nDeviceSetNo=0\n[Capture]\nDeviceName=veth-test\n",
     0,
     "veth-test",
     {"SET : DeviceName veth-test : adapter 1\n", "Enter the interface number (1-2):1\n",
      "Select Address: 10.99.0.1\n", "listening on"},
     {"ERROR : No adapter", "ERROR : Interface"},
     "DeviceName veth-test : adapter 1"},
    {"the description, in other letter case",
     "[Option]\nAutoRun=1\n[Capture]\nDeviceName=TEST Adapter\n",
     0,
     "veth-test",
     {"SET : DeviceName TEST Adapter : adapter 1\n", "(1-2):1\n"},
     {"ERROR : No adapter", "ERROR : Interface"},
     ""},
    {"an unknown name: the adapters listed, no capture",
     "[Option]\nAutoRun=1\nDeviceSetNo=1\n[Capture]\nDeviceName=eth9\n",
     -1,
     "",
     {"\nERROR : No adapter is named \"eth9\" ([Capture] DeviceName). The adapters are:\n"
      "ERROR :   veth-test (test adapter)\nERROR :   bare\n",
      "Press any key to continue"},
     {"Enter the interface number", "listening on"},
     "[Err]: No adapter is named eth9."},
    {"both keys: the name wins over the number",
     "[Option]\nAutoRun=1\nDeviceSetNo=2\n[Capture]\nDeviceName=veth-test\n",
     0,
     "veth-test",
     {"(1-2):1\n", "Select Address: 10.99.0.1\n"},
     {"ERROR : No adapter", "ERROR : Interface"},
     "DeviceSetNo 2 not used : DeviceName is set"},
    {"no name: the number as before",
     "[Option]\nAutoRun=1\nDeviceSetNo=1\n[Capture]\nDeviceName=\n",
     0,
     "veth-test",
     {"(1-2):1\n"},
     {"SET : DeviceName"},
     ""},
    {"without auto-run the answer at the prompt counts",
     "[Option]\nAutoRun=0\n[Capture]\nDeviceName=eth9\n",
     0,
     "veth-test",
     {"(1-2):"},
     {"No adapter is named"},
     ""},
};

TEST(DeviceName, Cases) {
  for (const DeviceNameCase& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string ini = c.settings;
    // Inserted just after the nine characters of the header, so every settings string must start
    // with "[Option]\n": "[Option]\nAutoRun=1..." becomes "[Option]\nDBGmode=1\nAutoRun=1...".
    ini.insert(std::string("[Option]\n").size(), "DBGmode=1\n");  // the first section counts
    WriteFile(dir.File("Nimbrel.ini"), ini);
    NimbrelInDir n(dir);
    n.console.Feed("1\n1\n4\n");  // read only without auto-run
    EXPECT_EQ(RunNimbrel(*n.app), c.exitCode);
    const std::string console = n.console.Text();
    size_t at = 0;
    for (const std::string& text : c.console) {
      size_t found = console.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << "\n--- console:\n" << console;
      // A miss leaves the search point where it was, so the later texts are still checked.
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : c.notOnConsole)
      EXPECT_EQ(console.find(text), std::string::npos) << text << "\n--- console:\n" << console;
    EXPECT_EQ(n.capture.openedName, c.opened);
    if (c.debugLine[0] != 0) {
      EXPECT_NE(ReadFile(dir.File("NimbrelDBG.log")).find(c.debugLine), std::string::npos);
    }
  }
}

TEST(DeviceName, TimeOfDay) {
  const struct {
    const char* text;
    int minutes;
  } cases[] = {{"00:00", 0},  {"0:05", 5},   {"23:59", 1439}, {"02:30", 150},
               {"24:00", -1}, {"12:60", -1}, {"", -1},        {"1230", -1},
               {"12:3", -1},  {"ab:cd", -1}, {"12:30 ", -1},  {"-1:30", -1}};
  // Minutes since midnight: "02:30" gives 2 * 60 + 30 = 150; a one-digit hour passes, while hour
  // 24, minute 60, a missing colon, a one-digit minute, a trailing space or a sign give -1.
  for (const auto& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.minutes) << c.text;
}

}  // namespace
}  // namespace nbl
