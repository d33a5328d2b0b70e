/*
 * Runs the console menu and the adapter set-up that must succeed before capture starts. RunMenu
 * prints the menu, reads a choice (or forces item 1 under auto-run) and dispatches to DeviceSetup,
 * the option list, the auto-run toggle, capture start or exit. DeviceSetup lists the adapters from
 * app.capture, takes a number (typed, or from the settings under auto-run), opens and filters that
 * adapter, and stores the source and server addresses in app. Item 4 starts the capture only once
 * app.deviceReady is set; under auto-run, capture starts straight after a successful set-up. Fatal
 * set-up paths and the exit item go through PauseAndFail and return -1.
 */
#include "capture/frame/menu.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "capture/frame/capturesettings.h"
#include "capture/frame/loop.h"
#include "capture/frame/nimbrel.h"
#include "capture/wire/framevalues.h"
#include "capture/wire/link.h"
#include "platform/console.h"

namespace nbl {
namespace {

// Fatal end of a device set-up or of the menu: a blank line, "pause", -1.
int PauseAndFail(Nimbrel& app) {
  app.diag.Con(u"\n");
  app.diag.FlushConsole();
  SystemPause(app.console.in, app.console.out);
  return -1;
}

enum class SetupResult { kReady, kFailed };

// An adapter's IPv4 or IPv6 address as the wire layer compares them.
IpAddress ToIpAddress(const CaptureAddress& a) {
  IpAddress ip;
  // Anything that is not kFamilyInet is treated as IPv6 and copied as 16 bytes; both callers here
  // pass only kFamilyInet or kFamilyInet6 addresses.
  ip.family = a.family == kFamilyInet ? 4 : 6;
  std::memcpy(ip.bytes, a.addr, a.family == kFamilyInet ? 4 : 16);
  return ip;
}

// Lists the adapters, takes the number, opens and filters the adapter.
// On failure *exitCode holds the program's exit code.
SetupResult DeviceSetup(Nimbrel& app, int* exitCode) {
  Diag& diag = app.diag;
  const bool autoRun = app.options.AutoRun == 1;
  char err[kCaptureErrCap] = {0};
  std::vector<CaptureDevice> devices;
  // Unlike the later failures, a failed listing returns exit code 1 straight away, without the
  // pause.
  if (!app.capture->ListDevices(&devices, err)) {
    diag.ToBoth(u"[%hs][%d][Err]: Error in pcap_findalldevs: %hs\n", kMainFunc, __LINE__, err);
    diag.Con(u"ERROR : Error in pcap_findalldevs: %hs\n", err);
    diag.FlushConsole();
    *exitCode = 1;
    return SetupResult::kFailed;
  }
  diag.ToDbg(u"[%hs][%d][Info]: Start pcap_findalldevs Load: %hs\n", kMainFunc, __LINE__, err);
  diag.Con(u"Device list\n");
  // k counts every adapter, including those without a description, so it is both the shown number
  // and the upper bound of a valid choice.
  int k = 0;
  for (const CaptureDevice& d : devices) {
    ++k;
    diag.Con(u"%d. %hs\n", k, d.name);
    diag.ToDbg(u"[%hs][%d][Info]: %d. %hs\n", kMainFunc, __LINE__, k, d.name);
    // An adapter without a description still gets a number and can be chosen, but its addresses
    // are never listed or collected, so choosing it fails at the servers.empty() check.
    if (!d.hasDescription) {
      diag.Con(u"\nERROR : (No description available)\n");
      continue;
    }
    diag.Con(u"\tDescription: %hs\n", d.description);
    diag.ToDbg(u"[%hs][%d][Info]: \tDescription: %hs\n", kMainFunc, __LINE__, d.description);
    for (const CaptureAddress& a : d.addresses) {
      if (a.family == kFamilyInet) {
        // The text comes from the twelve-slot AddressRing, so it stays valid while it is printed
        // twice here.
        const char* text = app.addresses.Format(a.addr);
        diag.Con(u"\tAddress: %hs\n", text);
        diag.ToDbg(u"[%hs][%d][Info]: \tAddress: %hs\n", kMainFunc, __LINE__, text);
      } else if (a.family == kFamilyInet6) {
        U16 text[kAddrTextCap];
        FormatIpAddress(ToIpAddress(a), text, kAddrTextCap);
        diag.Con(u"\tAddress: %s\n", text);
        diag.ToDbg(u"[%hs][%d][Info]: \tAddress: %s\n", kMainFunc, __LINE__, text);
      } else {
        diag.Con(u"\tAddress Family Name: Unknown\n");
        diag.ToBoth(u"[%hs][%d][Info]: \tAddress Family Name: Unknown\n", kMainFunc, __LINE__);
      }
    }
    diag.Con(u"\n");
  }
  // With no adapters the loop prints only the heading and k stays 0.
  if (devices.empty()) {
    diag.ToBoth(u"[%hs][%d][Err]: No interfaces found! Make sure WinPcap is installed.\n",
                kMainFunc, __LINE__);
    diag.Con(u"\nERROR : No interfaces found! Make sure WinPcap is installed.\n");
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  // Under auto-run the adapter's name, when set, is preferred to its number,
  // which changes when an adapter comes or goes.
  int named = 0;
  // A configured name that cannot be matched is fatal. On a match, named receives its number; a
  // named of 0 falls back to DeviceSetNo at the prompt below.
  if (autoRun && app.captureSettings.DeviceName[0] != 0 &&
      !PickDeviceByName(diag, devices, app.captureSettings.DeviceName, app.options.DeviceSetNo,
                        &named)) {
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  diag.Con(u"\n");
  diag.Con(u"Enter the interface number (1-%d):", k);
  int number = 0;
  if (autoRun) {
    number = named != 0 ? named : app.options.DeviceSetNo;
    diag.Con(u"%d\n", number);
  } else {
    diag.FlushConsole();
    // End of input (-1) and a line without digits (0) both leave number at 0, which the range
    // check below rejects.
    if (ReadNumber(app.console.in, &number) != 1) number = 0;
  }
  // The number is stored before it is checked, so an out-of-range entry also lands in
  // options.DeviceSetNo.
  app.options.DeviceSetNo = number;
  // Example: with three adapters k is 3, so 1 to 3 pass and 0 or 4 fail.
  if (number < 1 || number > k) {
    diag.ToBoth(u"[%hs][%d][Err]: Interface number out of range.\n", kMainFunc, __LINE__);
    diag.Con(u"\nERROR : Interface number out of range.\n");
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  // Because number is between 1 and k, and k equals devices.size(), number - 1 is a valid index.
  const CaptureDevice& dev = devices[static_cast<size_t>(number - 1)];
  // Every IPv4 and IPv6 address of the adapter is the server's: a client may
  // reach it by any of them.
  std::vector<IpAddress> servers;
  bool haveIPv4 = false;
  // Format copies each IPv4 address into server, so with two IPv4 addresses the second one ends up
  // in app.serverAddress.
  uint8_t server[4] = {0, 0, 0, 0};
  if (dev.hasDescription) {
    for (const CaptureAddress& a : dev.addresses) {
      if (a.family == kFamilyInet) {
        const char* text = app.addresses.Format(a.addr, server);
        diag.Con(u"Select Address: %hs\n", text);
        diag.ToDbg(u"[%hs][%d][Info]: Select Address: %hs\n", kMainFunc, __LINE__, text);
        haveIPv4 = true;
      } else if (a.family == kFamilyInet6) {
        U16 text[kAddrTextCap];
        FormatIpAddress(ToIpAddress(a), text, kAddrTextCap);
        diag.ToDbg(u"[%hs][%d][Info]: Select Address: %s\n", kMainFunc, __LINE__, text);
      } else {
        continue;
      }
      // Reached for IPv4 and IPv6 only; the else branch above skips any other family.
      servers.push_back(ToIpAddress(a));
    }
  }
  // Requests and responses are told apart by the server's addresses; an
  // adapter without one cannot be used.
  if (servers.empty()) {
    diag.ToBoth(u"[%hs][%d][Err]: The adapter %hs has no IPv4 address.\n", kMainFunc, __LINE__,
                dev.name);
    diag.Con(u"\nERROR : The adapter %hs has no IPv4 address; select one that has.\n", dev.name);
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  diag.ToDbg(u"[%hs][%d][Info]: Open pcap_findalldevs: %hs\n", kMainFunc, __LINE__, dev.name);
  // The buffer size is computed in 64 bits and clamped to INT32_MAX. Example: RingKiB 4096 gives
  // 4194304, while 3000000 KiB (3072000000 bytes) becomes 2147483647.
  std::unique_ptr<FrameSource> source = app.capture->OpenLive(
      dev.name.c_str(), 65536, 1, app.options.PCAP_ReadTimeout,
      static_cast<int>(std::min<int64_t>(int64_t{app.captureSettings.RingKiB} * 1024, INT32_MAX)),
      err);
  if (!source) {
    diag.ToBoth(u"[%hs][%d][Err]: Unable to open the adapter. %hs is not supported by WinPcap\n",
                kMainFunc, __LINE__, dev.name);
    diag.Con(u"\nERROR : Unable to open the adapter. %hs is not supported by WinPcap\n", dev.name);
    diag.Con(u"%hs\n", err);
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  if (source->Datalink() != kLinkEthernet) {
    diag.ToBoth(u"[%hs][%d][Err]: This program works only on Ethernet networks.\n", kMainFunc,
                __LINE__);
    diag.Con(u"\nERROR : This program works only on Ethernet networks.\n");
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  // The default mask is used when the adapter has no addresses or its first one carries no
  // netmask; only the first address's mask is ever read.
  uint32_t netmask = 0xFFFFFF;
  if (!dev.addresses.empty() && dev.addresses[0].hasNetmask)
    std::memcpy(&netmask, dev.addresses[0].netmask, 4);
  // The filter is split into two outcomes: -1 means it could not be compiled, and any other
  // non-zero value means it could not be applied.
  int rc = source->SetFilter(app.options.PacketFilter, netmask);
  if (rc == -1) {
    std::u16string filter = SystemToWide(app.options.PacketFilter);
    diag.ToBoth(u"[%hs][%d][Err]: Unable to compile the packet filter. Check the syntax.[%s]\n",
                kMainFunc, __LINE__, filter);
    diag.Con(u"\nERROR : Unable to compile the packet filter. Check the syntax. [%s]\n", filter);
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  if (rc != 0) {
    diag.ToBoth(u"[%hs][%d][Err]: Error setting the filter.\n", kMainFunc, __LINE__);
    diag.Con(u"\nERROR : Error setting the filter.\n");
    *exitCode = PauseAndFail(app);
    return SetupResult::kFailed;
  }
  // A repeated set-up replaces (and closes) the adapter opened before.
  app.source = std::move(source);
  app.serverAddresses = std::move(servers);
  std::memcpy(app.serverAddress, server, 4);
  // Only an IPv4 address sets serverAddressSet; an adapter with IPv6 addresses alone still passes,
  // with serverAddress left at zero.
  app.serverAddressSet = haveIPv4;
  return SetupResult::kReady;
}

// Any AutoRun value other than 1 turns it on. Only the AutoRun key is written to the ini file.
void ToggleAutoRun(Nimbrel& app) {
  Diag& diag = app.diag;
  if (app.options.AutoRun == 1) {
    app.options.AutoRun = 0;
    diag.ToDbg(u"[%hs][%d][Info]: AutoRun OFF\n", kMainFunc, __LINE__);
    WriteAutoRun(app.exePath, app.options);
    diag.Con(u"INFO : AutoRun OFF\n");
  } else {
    app.options.AutoRun = 1;
    diag.ToDbg(u"[%hs][%d][Info]: AutoRun ON\n", kMainFunc, __LINE__);
    WriteAutoRun(app.exePath, app.options);
    diag.Con(u"INFO : AutoRun ON\n");
  }
}

// Exit shares PauseAndFail, so a normal exit also returns -1.
int ExitItem(Nimbrel& app) {
  app.diag.Con(u"INFO : exit the application.\n");
  return PauseAndFail(app);
}

}  // namespace

const char* AddressRing::Format(const uint8_t* addr, uint8_t* out) {
  last = last == 11 ? 0 : last + 1;
  std::snprintf(text[last], sizeof text[last], "%d.%d.%d.%d", addr[0], addr[1], addr[2], addr[3]);
  if (out != nullptr) std::memcpy(out, addr, 4);
  return text[last];
}

// Returns -1 for a null stream or end of input, 0 for a line with no leading number, and 1 with
// *value set. strtol skips leading blanks and ignores trailing text, so "3abc" gives 3. *value is
// left untouched unless 1 is returned.
int ReadNumber(std::FILE* in, int* value) {
  char line[256];
  if (in == nullptr || std::fgets(line, sizeof line, in) == nullptr) return -1;
  size_t len = std::strlen(line);
  // For a line of 300 characters, the first 255 are parsed and the rest is consumed so the next
  // read starts on a fresh line.
  if (len > 0 && line[len - 1] != '\n') {  // discard the rest of a long line
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
    }
  }
  char* end = nullptr;
  // errno is cleared first so that ERANGE can only come from this strtol call.
  errno = 0;
  long v = std::strtol(line, &end, 10);
  if (end == line) return 0;
  // Zero is rejected by every caller: the menu ignores it and the device range check fails.
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) v = 0;  // out of every range
  *value = static_cast<int>(v);
  return 1;
}

int RunMenu(Nimbrel& app) {
  Diag& diag = app.diag;
  for (;;) {
    diag.Con(u"\n");
    diag.Con(u"------------ Menu --------------------\n");
    diag.Con(u"1) Device Setup\n");
    diag.Con(u"2) Option List (Makefile)\n");
    diag.Con(u"3) AutoRun Setup\n");
    diag.Con(u"4) Start Nimbrel\n");
    diag.Con(u"5) Exit\n");
    diag.Con(u"Menu number (1-4):");
    int choice = 0;
    // Under auto-run the choice is always 1, so the loop never repeats: set-up either starts the
    // capture or returns its failure code.
    if (app.options.AutoRun == 1) {
      choice = 1;
      diag.Con(u"%d\n\n", choice);
    } else {
      diag.FlushConsole();
      int got = ReadNumber(app.console.in, &choice);
      diag.Con(u"\n");
      if (got < 0) return ExitItem(app);  // input at its end: nobody can answer
      // A line without a number just redraws the menu, with no message.
      if (got == 0) continue;
    }
    switch (choice) {
      case 1: {
        int code = 0;
        if (DeviceSetup(app, &code) == SetupResult::kFailed) return code;
        if (app.options.AutoRun == 1) {
          diag.Con(u"\n");
          diag.Con(u"INFO : Start Nimbrel.\n");
          diag.Con(u"\n");
          diag.FlushConsole();
          // app.source was set by the DeviceSetup call just before, which returned kReady.
          return StartCapture(app, *app.source);
        }
        // A failed set-up returns from RunMenu, so deviceReady is only ever set after a set-up
        // that succeeded.
        app.deviceReady = true;
        break;
      }
      case 2:
        ShowAndWriteOptions(diag, app.exePath, app.options);
        break;
      case 3:
        ToggleAutoRun(app);
        break;
      case 4:
        if (app.deviceReady) {
          diag.Con(u"INFO : Start Nimbrel.\n");
          diag.Con(u"\n");
          diag.FlushConsole();
          return StartCapture(app, *app.source);
        }
        diag.Con(u"ERROR : Select the device setup menu.\n");
        diag.Con(u"\n");
        break;
      case 5:
        return ExitItem(app);
      default:
        break;
    }
  }
}

}  // namespace nbl
