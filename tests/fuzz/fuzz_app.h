// What the frame-level fuzz targets share: the program record, built fresh for
// every input so that a finding depends on its input alone, with a fake OS
// layer (a known client session, one open file, a couple of files, a resolver
// that always answers with a long name, nothing on disk or on the network),
// and the feeding of frames to the loop head.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/frame/loop.h"
#include "capture/frame/nimbrel.h"
#include "capture/frame/outputs.h"
#include "capture/frame/tables.h"
#include "capture/wire/smb2msg.h"
#include "tests/support/fake_server.h"

namespace nbl::fuzz {

inline constexpr int64_t kFirstSecond = 1796981405;  // 2026-12-11 09:30:05 UTC
inline constexpr uint8_t kServerAddress[4] = {10, 99, 0, 1};

// An input with every trace on takes about three times as long as one with
// none, so the traces are on for half of the inputs; the input's length
// decides, so that a replay takes the same path.
inline int32_t TraceLevelOf(size_t inputSize) {
  return inputSize % 2 == 1 ? 5 : 0;
}

// Process-wide and the same for every input: the time zone the traces and
// rows are formed in, and the console, which swallows everything unless
// NBL_FUZZ_CONSOLE names a file to keep it in (replay_check.sh compares
// replays by it). The console has a buffer of its own, so that no input is
// the one whose first write allocates it.
inline std::FILE* Console() {
  static char buffer[1 << 16];
  static std::FILE* f = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    const char* path = std::getenv("NBL_FUZZ_CONSOLE");
    std::FILE* out = std::fopen(path != nullptr ? path : "/dev/null", "w");
    if (out == nullptr || std::setvbuf(out, buffer, _IOFBF, sizeof buffer) != 0) std::abort();
    return out;
  }();
  return f;
}

// The record is some 100 KiB. Taken from the sanitizer's allocator it was
// cold, quarantined memory every time; built in the same storage it stays in
// the cache. It is value-initialized, so that nothing of an earlier input
// survives in the storage even in a member without an initializer, and
// between inputs the storage is poisoned, so that a pointer kept from an
// earlier input is still caught.
class AppSlot {
 public:
  AppSlot() { ASAN_POISON_MEMORY_REGION(bytes_, sizeof bytes_); }
  Nimbrel* Build() {
    ASAN_UNPOISON_MEMORY_REGION(bytes_, sizeof bytes_);
    return new (bytes_) Nimbrel();
  }
  void Destroy(Nimbrel* a) {
    a->~Nimbrel();
    ASAN_POISON_MEMORY_REGION(bytes_, sizeof bytes_);
  }

 private:
  alignas(Nimbrel) unsigned char bytes_[sizeof(Nimbrel)];
};

// A fresh record as the capture start leaves it: small tables, the system
// views bound, the rows going to the console echo and the access log (which
// is not open: its writes fail and are counted).
class App {
 public:
  explicit App(int32_t traceLevel, std::FILE* console = Console()) : a_(Slot().Build()) {
    Nimbrel& a = *a_;
    a.exePath = [](char*, size_t) { return false; };
    a.now = [] { return kFirstSecond; };
    a.console.out = console;
    a.console.in = nullptr;
    a.capture = nullptr;
    SetOptionDefaults(&a.options);
    a.options.DBGmode = traceLevel;
    a.options.DBGmodePrt = traceLevel;
    a.options.PrintMode = 1;
    a.options.AccessDataCnt = 8;
    a.options.SessionSetupCnt = 4;
    a.options.SmbOpenFileCnt = 4;
    if (AllocateTables(a)) std::abort();
    auto server = std::make_unique<test::FakeFileServer>();
    ServerOpenFile open;
    open.path = u"/srv/data/dir/held.txt";
    open.shareRelativePath = u"dir/held.txt";
    open.clientAddress = u"10.99.0.2";
    server->openFiles.items = {open};
    a.server = std::move(server);
    auto files = std::make_unique<test::FakeFileSystem>();
    files->Add(u"/srv/data/a.txt", 0x20, kFirstSecond - 5, kFirstSecond - 1, kFirstSecond - 5);
    files->Add(u"/srv/data/dir", 0x10, kFirstSecond - 9, kFirstSecond - 9, kFirstSecond - 9);
    files->Add(u"\\\\10.99.0.1\\data\\a.txt", 0x21, kFirstSecond, kFirstSecond, kFirstSecond);
    a.files = std::move(files);
    a.resolveName = [](const char*, char* host, size_t cap) {
      std::memset(host, 0, cap);
      std::snprintf(host, cap, "client-host-name-longer-than-thirty-one");
      return 0;
    };
    std::memcpy(a.serverAddress, kServerAddress, 4);
    a.serverAddressSet = true;
    IpAddress v4;
    v4.family = 4;
    std::memcpy(v4.bytes, kServerAddress, 4);
    a.serverAddresses.push_back(v4);
    BindSystem(a);
    ConnectSinks(a);
  }
  ~App() { Slot().Destroy(a_); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  Nimbrel& operator*() { return *a_; }
  Nimbrel* operator->() { return a_; }

 private:
  static AppSlot& Slot() {
    static AppSlot slot;
    return slot;
  }
  Nimbrel* a_;
};

// The Ethernet, IPv4 and TCP (no options) headers and the NetBIOS session
// header of one connection between the known client (10.99.0.2:49152) and the
// server (10.99.0.1:445), before an SMB2 message of wireMessage bytes.
inline constexpr size_t kLowerHeaders = 14 + 20 + 20 + 4;
inline void PutLowerHeaders(uint8_t* f, bool response, size_t wireMessage, uint32_t seq) {
  static constexpr uint8_t kClient[4] = {10, 99, 0, 2};
  std::memset(f, 0, kLowerHeaders);
  const uint8_t* src = response ? kServerAddress : kClient;
  const uint8_t* dst = response ? kClient : kServerAddress;
  const uint16_t srcPort = response ? 445 : 49152;
  const uint16_t dstPort = response ? 49152 : 445;
  f[12] = 0x08;  // IPv4
  f[14] = 0x45;
  const size_t ipTotal = 20 + 20 + 4 + wireMessage;
  f[16] = static_cast<uint8_t>(ipTotal >> 8);
  f[17] = static_cast<uint8_t>(ipTotal);
  f[22] = 64;
  f[23] = 6;  // TCP
  std::memcpy(f + 26, src, 4);
  std::memcpy(f + 30, dst, 4);
  f[34] = static_cast<uint8_t>(srcPort >> 8);
  f[35] = static_cast<uint8_t>(srcPort);
  f[36] = static_cast<uint8_t>(dstPort >> 8);
  f[37] = static_cast<uint8_t>(dstPort);
  for (int i = 0; i < 4; ++i) f[38 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
  f[46] = 0x50;  // data offset: 5 words
  f[47] = 0x18;  // PSH ACK
  f[55] = static_cast<uint8_t>(wireMessage >> 16);
  f[56] = static_cast<uint8_t>(wireMessage >> 8);
  f[57] = static_cast<uint8_t>(wireMessage);
}

// Hands frames to the loop head one millisecond apart, each in a heap buffer
// of exactly its captured bytes so that any read beyond them is caught.
class Feeder {
 public:
  explicit Feeder(Nimbrel& app) : app_(app) {}
  void Frame(const uint8_t* data, size_t caplen, uint32_t wireExtra) {
    std::unique_ptr<uint8_t[]> frame(new uint8_t[caplen]);
    if (caplen > 0) std::memcpy(frame.get(), data, caplen);
    Handle(frame.get(), caplen, wireExtra);
  }
  // An SMB2 message behind the lower headers.
  void Message(bool response, const uint8_t* message, size_t len, uint32_t wireExtra) {
    std::unique_ptr<uint8_t[]> frame(new uint8_t[kLowerHeaders + len]);
    // Each direction is one stream: the message follows the one before it.
    uint32_t& seq = response ? serverSeq_ : clientSeq_;
    PutLowerHeaders(frame.get(), response, len + wireExtra, seq);
    seq += static_cast<uint32_t>(4 + len + wireExtra);
    if (len > 0) std::memcpy(frame.get() + kLowerHeaders, message, len);
    Handle(frame.get(), kLowerHeaders + len, wireExtra);
  }

 private:
  void Handle(const uint8_t* frame, size_t caplen, uint32_t wireExtra) {
    FrameHeader h;
    h.sec = sec_;
    h.usec = usec_;
    h.caplen = static_cast<uint32_t>(caplen);
    h.len = h.caplen + wireExtra;
    HandleFrame(app_, h, frame);
    if ((usec_ += 1000) >= 1000000) {
      usec_ = 0;
      ++sec_;
    }
  }

  Nimbrel& app_;
  uint32_t clientSeq_ = 1000;
  uint32_t serverSeq_ = 90000;
  int64_t sec_ = kFirstSecond;
  int32_t usec_ = 0;
};

// Before the first input, a tree connection, a CREATE and a rename go once
// through a record at each trace level: what the C library and the codecs
// set up on first use (time zone data, stream buffers, conversion
// descriptors) is then in place for every input alike. Without it the first
// input of a process allocated more than it freed, and libFuzzer ran it a
// second time to look for a leak, so it did not replay as the others.
inline void WarmUp() {
  auto message = [](uint16_t command, uint32_t treeId, std::vector<uint8_t> body) {
    std::vector<uint8_t> m(64, 0);
    const uint8_t id[4] = {0xFE, 'S', 'M', 'B'};
    std::memcpy(m.data(), id, 4);
    m[4] = 64;
    m[12] = static_cast<uint8_t>(command);
    m[32] = 0xFF;  // process id
    m[36] = static_cast<uint8_t>(treeId);
    m[40] = 0x11;  // session id
    m.insert(m.end(), body.begin(), body.end());
    return m;
  };
  auto utf16 = [](std::vector<uint8_t> body, size_t lengthAt, std::u16string_view text) {
    body[lengthAt] = static_cast<uint8_t>(text.size() * 2);
    for (char16_t c : text) {
      body.push_back(static_cast<uint8_t>(c));
      body.push_back(static_cast<uint8_t>(c >> 8));
    }
    return body;
  };
  std::vector<uint8_t> rename(52, 0);
  rename[3] = kFileRenameInformation;
  const std::vector<std::pair<bool, std::vector<uint8_t>>> exchange = {
      {false,
       message(kSmb2TreeConnect, 0, utf16(std::vector<uint8_t>(8, 0), 6, u"\\\\10.99.0.1\\data"))},
      {true, message(kSmb2TreeConnect, 1, std::vector<uint8_t>(16, 0))},
      {false, message(kSmb2Create, 1, utf16(std::vector<uint8_t>(56, 0), 46, u"a.txt"))},
      {true, message(kSmb2Create, 1, std::vector<uint8_t>(88, 0))},
      {false, message(kSmb2SetInfo, 1, utf16(rename, 48, u"b.txt"))},
      {true, message(kSmb2TreeDisconnect, 1, std::vector<uint8_t>(4, 0))},
  };
  Console();
  std::FILE* sink = std::fopen("/dev/null", "w");  // not the console: replays compare it
  if (sink == nullptr) std::abort();
  for (int32_t level : {5, 0}) {
    App app(level, sink);
    Feeder feed(*app);
    for (const auto& [response, m] : exchange) feed.Message(response, m.data(), m.size(), 0);
    app->rows.ReleaseAll();
  }
  std::fclose(sink);
}

}  // namespace nbl::fuzz
