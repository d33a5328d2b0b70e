/*
 * Drives the start menu and the device setup through whole program runs on the fake capture layer,
 * feeding console answers and then searching the console text, the logs and the rewritten settings
 * file. MenuRun puts the given keys under an [Option] header, runs the program once in its
 * constructor and keeps the exit code and console text for the checks. Other tests add IPv6 and
 * link-layer addresses to the fake adapters and compare the server addresses taken, break one step
 * of the setup at a time, check the rotation of the address ring, and read the ring size and flow
 * bound of the [Capture] section.
 */
#include "capture/frame/menu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/frame/nimbrel.h"
#include "capture/frame/run.h"
#include "tests/support/nimbrel_fixture.h"
#include "tests/support/program_run.h"

namespace nbl {
namespace {

using test::NimbrelInDir;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Counting how often this whole text appears tells how many times the menu was shown.
const char kMenu[] =
    "\n------------ Menu --------------------\n1) Device Setup\n2) Option List (Makefile)\n"
    "3) AutoRun Setup\n4) Start Nimbrel\n5) Exit\nMenu number (1-4):";

struct MenuRun {
  // Runs the program with the given settings and console input.
  MenuRun(const std::string& ini, const std::string& input) : n(dir) {
    // With no keys no settings file is written at all.
    if (!ini.empty()) WriteFile(dir.File("Nimbrel.ini"), "[Option]\n" + ini);
    n.console.Feed(input);
    exitCode = RunNimbrel(*n.app);
    console = n.console.Text();
  }
  size_t Count(const std::string& what) const {
    size_t c = 0;
    // Resuming one character after each hit counts overlapping ones too: "aa" in "aaa" counts 2.
    for (size_t at = console.find(what); at != std::string::npos; at = console.find(what, at + 1))
      ++c;
    return c;
  }
  bool Has(const std::string& what) const { return console.find(what) != std::string::npos; }
  TempDir dir;
  NimbrelInDir n;
  int exitCode = 0;
  std::string console;
};

TEST(Menu, StartBeforeDeviceSetupIsRefused) {
  // 4 without a device setup is refused and the menu comes again, so it is shown twice; 5 then
  // leaves with -1.
  MenuRun run("", "4\n5\n");
  EXPECT_TRUE(run.Has(std::string(kMenu) + "\nERROR : Select the device setup menu.\n\n"));
  EXPECT_EQ(run.Count(kMenu), 2u);
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_TRUE(run.Has("INFO : exit the application.\n\nPress any key to continue . . .\n"));
}

TEST(Menu, NonNumericInputShowsTheMenuAgainAndEndOfInputExits) {
  // Two input lines give three showings of the menu; when the input runs out the program leaves
  // with -1.
  MenuRun run("", "abc\n\n");
  EXPECT_EQ(run.Count(kMenu), 3u);
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_TRUE(run.Has("INFO : exit the application."));
}

TEST(Menu, DeviceSetupThenStartCaptures) {
  // 1 opens the device setup, 1 picks veth-test and 4 starts the capture; with no PacketFilter key
  // the filter set is "tcp".
  MenuRun run("DBGmode=4\n", "1\n1\n4\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(
      run.Has("Device list\n1. veth-test\n\tDescription: test adapter\n"
              "\tAddress: 10.99.0.1\n\n2. bare\n\nERROR : (No description available)\n"));
  EXPECT_TRUE(run.Has("Enter the interface number (1-2):"));
  EXPECT_TRUE(run.Has("Select Address: 10.99.0.1\n"));
  EXPECT_TRUE(run.Has("INFO : Start Nimbrel.\n\nlistening on ...>\n\n Stop [Ctrl + c]\n"));
  EXPECT_EQ(run.n.capture.openedName, "veth-test");
  ASSERT_NE(run.n.capture.opened, nullptr);
  EXPECT_EQ(run.n.capture.opened->lastFilter, "tcp");
  EXPECT_EQ(run.n.capture.opened->lastNetmask, 0x00FFFFFFu);  // 255.255.255.0 in memory order
}

CaptureAddress Address6(const uint8_t (&bytes)[16]) {
  CaptureAddress a;
  a.family = kFamilyInet6;
  std::memcpy(a.addr, bytes, 16);
  return a;
}

// Copies 4 bytes for family 4 and 16 for any other family number.
IpAddress Ip(int family, const uint8_t* bytes) {
  IpAddress ip;
  ip.family = static_cast<uint8_t>(family);
  std::memcpy(ip.bytes, bytes, family == 4 ? 4 : 16);
  return ip;
}

const uint8_t kLinkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(Menu, EveryIPv4AndIPv6AddressOfTheAdapterIsTheServers) {
  TempDir dir;
  WriteFile(dir.File("Nimbrel.ini"), "[Option]\nDBGmode=4\n");
  NimbrelInDir n(dir);
  CaptureDevice& eth = n.capture.devices[0];
  // A default CaptureAddress goes first, so the list starts with an entry of unknown family that
  // the console shows and the server addresses leave out.
  CaptureAddress packet;  // a link-layer address: neither IPv4 nor IPv6
  eth.addresses.insert(eth.addresses.begin(), packet);
  eth.addresses.push_back(Address6(test::kServer6));
  eth.addresses.push_back(Address6(kLinkLocal));
  n.console.Feed("1\n1\n4\n");
  EXPECT_EQ(RunNimbrel(*n.app), 0);
  const std::string console = n.console.Text();
  EXPECT_NE(console.find("1. veth-test\n\tDescription: test adapter\n"
                         "\tAddress Family Name: Unknown\n\tAddress: 10.99.0.1\n"
                         "\tAddress: fd00::1\n\tAddress: fe80::1\n\n"),
            std::string::npos)
      << console;
  // The console names the IPv4 address it selects, as before, and only that.
  EXPECT_NE(console.find("(1-2):Select Address: 10.99.0.1\n\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("Select Address: fd00::1"), std::string::npos);
  const std::vector<IpAddress> want = {Ip(4, test::kServer), Ip(6, test::kServer6),
                                       Ip(6, kLinkLocal)};
  // In the adapter's order, the link-local address included.
  EXPECT_EQ(n.app->serverAddresses, want);
}

TEST(Menu, AnAdapterWithOnlyIPv6AddressesIsAccepted) {
  TempDir dir;
  WriteFile(dir.File("Nimbrel.ini"), "[Option]\nAutoRun=1\nDeviceSetNo=2\n");
  NimbrelInDir n(dir);
  // Without a description the device list prints an ERROR line, which the last check would catch.
  n.capture.devices[1].hasDescription = true;
  n.capture.devices[1].description = "IPv6 only";
  n.capture.devices[1].addresses = {Address6(test::kServer6)};
  EXPECT_EQ(RunNimbrel(*n.app), 0) << n.console.Text();
  EXPECT_EQ(n.capture.openedName, "bare");
  EXPECT_EQ(n.app->serverAddresses, std::vector<IpAddress>{Ip(6, test::kServer6)});
  EXPECT_FALSE(n.app->serverAddressSet);  // no IPv4 address to add at capture start
  EXPECT_EQ(n.console.Text().find("Select Address:"), std::string::npos);
  EXPECT_EQ(n.console.Text().find("ERROR"), std::string::npos) << n.console.Text();
}

TEST(Menu, AutoRunAnswersItselfAndChecksTheAdapterNumber) {
  MenuRun ok("AutoRun=1\nDeviceSetNo=1\n", "");
  // Auto-run echoes its own answer 1 after the menu prompt.
  EXPECT_TRUE(ok.Has(std::string(kMenu) + "1\n\n"));
  EXPECT_TRUE(ok.Has("Enter the interface number (1-2):1\n"));
  EXPECT_EQ(ok.exitCode, 0);

  MenuRun out("AutoRun=1\nDeviceSetNo=3\n", "");
  EXPECT_TRUE(out.Has("\nERROR : Interface number out of range.\n"));
  EXPECT_EQ(out.exitCode, -1);
  // The logs are closed before the error log file is read.
  out.n.app->diag.CloseLogs();
  EXPECT_NE(ReadFile(out.dir.File("NimbrelERR.log")).find("[Err]: Interface number out of range."),
            std::string::npos);
}

TEST(Menu, DeviceSetupFailures) {
  struct Case {
    const char* name;
    std::function<void(test::FakeCapture&)> setUp;
    std::string input;
    int exitCode;
    // Each case breaks one step of the setup; a failed adapter list ends with 1, every other
    // failure with -1.
    const char* want;
  } cases[] = {
      {"adapter list", [](test::FakeCapture& c) { c.listFails = true; }, "1\n", 1,
       "ERROR : Error in pcap_findalldevs: no permission\n"},
      {"no adapters", [](test::FakeCapture& c) { c.devices.clear(); }, "1\n", -1,
       "\nERROR : No interfaces found! Make sure WinPcap is installed.\n"},
      {"non-numeric adapter", [](test::FakeCapture&) {}, "1\nx\n", -1,
       "\nERROR : Interface number out of range.\n"},
      {"adapter without address", [](test::FakeCapture&) {}, "1\n2\n", -1,
       "ERROR : The adapter bare has no IPv4 address"},
      {"adapter with a link-layer address only",
       [](test::FakeCapture& c) {
         // The description keeps the listing free of errors; the only address is a default one,
         // neither IPv4 nor IPv6, so the adapter is refused for want of an IPv4 address.
         c.devices[1].hasDescription = true;
         c.devices[1].addresses = {CaptureAddress{}};
       },
       "1\n2\n", -1, "ERROR : The adapter bare has no IPv4 address"},
      {"open fails", [](test::FakeCapture& c) { c.openFails = true; }, "1\n1\n", -1,
       "\nERROR : Unable to open the adapter. veth-test is not supported by WinPcap\n"},
      {"not Ethernet", [](test::FakeCapture& c) { c.datalink = 113; }, "1\n1\n", -1,
       "\nERROR : This program works only on Ethernet networks.\n"},
      {"filter syntax", [](test::FakeCapture& c) { c.filterResult = -1; }, "1\n1\n", -1,
       "\nERROR : Unable to compile the packet filter. Check the syntax. [tcp port]\n"},
      {"filter not set", [](test::FakeCapture& c) { c.filterResult = -2; }, "1\n1\n", -1,
       "\nERROR : Error setting the filter.\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The filter text comes back in brackets when it fails to compile.
    WriteFile(dir.File("Nimbrel.ini"), "[Option]\nPacketFilter=tcp port\n");
    NimbrelInDir n(dir);
    c.setUp(n.capture);
    n.console.Feed(c.input);
    EXPECT_EQ(RunNimbrel(*n.app), c.exitCode);
    EXPECT_NE(n.console.Text().find(c.want), std::string::npos) << n.console.Text();
  }
}

TEST(Menu, AutoRunToggleWritesTheKeyAndTakesEffectAtOnce) {
  // 3 turns auto-run on and appends the key after the ones already there; auto-run then answers
  // the menu with 1 itself and, with DeviceSetNo=1, captures without more input.
  MenuRun run("DeviceSetNo=1\n", "3\n");
  EXPECT_TRUE(run.Has("INFO : AutoRun ON\n"));
  EXPECT_TRUE(run.Has(std::string(kMenu) + "1\n\n"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(run.dir.File("Nimbrel.ini")), "[Option]\nDeviceSetNo=1\nAutoRun=1\n");
}

TEST(Menu, AddressRingCyclesThroughTwelveBuffers) {
  AddressRing ring;
  uint8_t a[4] = {10, 0, 0, 1};
  const char* first = ring.Format(a);
  // The first text goes to buffer 1, not 0: calls 1 to 11 fill buffers 1 to 11 and the twelfth
  // call wraps to buffer 0.
  EXPECT_EQ(first, ring.text[1]);
  for (int i = 0; i < 10; ++i) ring.Format(a);
  EXPECT_EQ(ring.Format(a), ring.text[0]);
  uint8_t out[4] = {0};
  uint8_t b[4] = {192, 168, 1, 200};
  // The form with an out array also copies the four bytes into it.
  EXPECT_STREQ(ring.Format(b, out), "192.168.1.200");
  EXPECT_EQ(out[3], 200);
}

}  // namespace
}  // namespace nbl

namespace nbl {
namespace {

// Section "Capture": the ring asked of the capture library and the flow bound.
TEST(CaptureSettings, RingAndFlowBoundFromTheSettings) {
  struct Case {
    const char* section;
    // RingKiB is asked of the library in bytes, 2048 KiB giving 2048 * 1024 = 2097152; 0 leaves
    // the ring to the platform, and empty values count as unset.
    int wantRingBytes;
    int32_t wantMaxFlows;
  } cases[] = {
      {"", 0, 4096},  // the platform's ring
      {"[Capture]\nRingKiB=2048\nMaxFlows=64\n", 2048 * 1024, 64},
      {"[Capture]\nRingKiB=\nMaxFlows=\n", 0, 4096},  // empty values: the defaults
  };
  for (const Case& c : cases) {
    // No frames; the section goes in as extra settings.
    test::ProgramRun run({}, "", nullptr, c.section);
    EXPECT_EQ(run.n.capture.openedRingBytes, c.wantRingBytes) << c.section;
    EXPECT_EQ(run.n.app->captureSettings.MaxFlows, c.wantMaxFlows) << c.section;
  }
}

}  // namespace
}  // namespace nbl
