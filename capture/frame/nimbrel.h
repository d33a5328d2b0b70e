// The capture program's process-wide state, in one record that a test can
// build, run against fixtures and throw away. It owns each layer's state and
// wires them together: the tracking tables, the file-access state, the row
// queue and the sinks behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/fileaccess/fileaccess.h"
#include "capture/fileaccess/rowqueue.h"
#include "capture/frame/capturesettings.h"
#include "capture/frame/options.h"
#include "capture/frame/rotation.h"
#include "capture/output/accesslog.h"
#include "capture/output/alertwatch.h"
#include "capture/output/diag.h"
#include "capture/output/echo.h"
#include "capture/output/jsonlines.h"
#include "capture/output/rowsink.h"
#include "capture/output/syslogsink.h"
#include "capture/smb2/tracking.h"
#include "capture/wire/endpoints.h"
#include "capture/wire/framer.h"
#include "capture/wire/framevalues.h"
#include "capture/wire/link.h"
#include "capture/wire/reassembly.h"
#include "capture/wire/smb2chain.h"
#include "platform/capture.h"
#include "platform/clock.h"
#include "platform/exepath.h"
#include "platform/fileattr.h"
#include "platform/fileserver.h"
#include "platform/names.h"

namespace nbl {

using ClockFn = std::function<int64_t()>;

static_assert(kLogPathCap == kPathCap, "log paths are setting texts");

// The ring of twelve address texts that the adapter list uses; each text
// stays valid until twelve further calls.
struct AddressRing {
  char text[12][16] = {};
  int last = 0;
  // "%d.%d.%d.%d" of the four bytes; out, when given, receives them too.
  const char* Format(const uint8_t* addr, uint8_t* out = nullptr);
};

// Counts of what the wire held that could not be audited, and the clients and
// sessions already named in the error log for it (bounded).
inline constexpr size_t kMostRemembered = 4096;
struct WireCounters {
  uint64_t notTcp = 0;            // frames that held no TCP segment
  uint64_t truncatedHeaders = 0;  // of them, frames cut before their TCP header
  uint64_t fragments = 0;         // of them, IP fragments that completed no datagram
  uint64_t encrypted = 0;         // SMB3 transform messages
  uint64_t compressed = 0;
  uint64_t smb1 = 0;
  uint64_t otherPdus = 0;  // PDUs that were no SMB at all
  std::set<std::u16string> smb1Clients;
  std::set<std::u16string> sealedSessions;
};

struct Nimbrel {
  // What the program asks of the system, replaceable in tests.
  ExePathFn exePath = [](char* out, size_t cap) { return ExecutablePath(out, cap); };
  ClockFn now = [] { return SystemNow(); };
  // Milliseconds since 1970: rows waiting on a quiet network are due by it.
  ClockFn nowMs = [] { return SystemNowMs(); };
  CaptureSystem* capture = &SystemCapture();
  ResolveNameFn resolveName = [](const char* ip, char* host, size_t cap) {
    return ResolveHostName(ip, host, cap);
  };
  // The file server's session and open-file lists; opened at first use from
  // the settings file unless a test put its own here.
  std::unique_ptr<FileServer> server;
  FileServer& Server() {
    if (!server) server = OpenFileServer(iniPath);
    return *server;
  }
  // The file system the access kind is read from; opened at first use.
  std::unique_ptr<FileSystemView> files;
  FileSystemView& Files() {
    if (!files) files = OpenFileSystemView(iniPath);
    return *files;
  }
  Console console;

  // Start-up.
  OptionInfo options{};
  OutputSettings output{};
  AlertSettings alertSettings{};
  SyslogSettings syslogSettings{};
  std::vector<std::string> syslogFaults;  // what is wrong in [Syslog]; the sink stays off
  CaptureSettings captureSettings{};
  char iniPath[kPathCap] = {0};
  Diag diag{DiagSettingsOf(options), console};

  // Device set-up.
  bool deviceReady = false;
  std::unique_ptr<FrameSource> source;
  uint8_t serverAddress[4] = {0, 0, 0, 0};
  bool serverAddressSet = false;
  // Capture start: the link type of the source and every address of the
  // server (requests and responses are told apart by them, else by port 445).
  int linkType = kLinkEn10Mb;
  std::vector<IpAddress> serverAddresses;
  AddressRing addresses;

  // Capture: the frame being handled, each layer's state, and the rows'
  // way out (queue, then console echo, access log, JSON Lines and syslog in turn).
  FrameValues frame;
  IpReassembler frags;  // IP fragments of TCP, until their datagram is whole
  PduFramer framer;
  EndpointMemo endpoints;  // the texts of the last segment's ends
  ChainCounters chain;
  WireCounters wire;
  NameCache names{resolveName};  // resolves on the caller's thread until StartThread
  Tracking tracking{diag, names};
  FileAccess fileAccess{tracking, options.WriteTimeWidth};
  AccessLog accessLog{diag};
  ConsoleEcho echo{diag, options.PrintMode, options.printf_sflushFlg};
  JsonLinesSink json{&diag};
  std::unique_ptr<SyslogSink> syslog;  // while [Syslog] sends rows to a collector
  RowFanOut sinks;
  std::vector<RowSink*> watchers;  // further sinks of every row (nimbrel-replay's tally)
  RowQueue rows{fileAccess, sinks};
  AlertWatch alerts{diag, sinks};  // the last sink: alerts on the rows released
  LogRotation rotation;            // reopen on request, set-aside by time or size
  uint64_t framesSeen = 0;         // frames read, and of them SMB2 messages handled
  uint64_t smb2Frames = 0;
  std::string readError;  // why the capture source ended in an error; empty when it did not
  std::atomic<bool> stopRequested{false};  // Ctrl+C, SIGTERM, the wrapper's stop
};

// Start-up up to the menu: banner, settings, placing, setting aside and
// opening the error and debug logs. Returns the exit code when it must end.
std::optional<int> StartUp(Nimbrel& app);

}  // namespace nbl
