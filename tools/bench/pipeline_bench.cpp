// Cost per SMB2 frame of the client look-up, the access-information search
// and a whole CREATE request through the pipeline. Run:
//   build/tools/nimbrel-bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "capture/fileaccess/openfiles.h"
#include "capture/frame/loop.h"
#include "capture/frame/nimbrel.h"
#include "capture/frame/outputs.h"
#include "capture/frame/tables.h"
#include "capture/smb2/clients.h"
#include "tests/support/addresses.h"
#include "tests/support/fake_server.h"
#include "tests/support/frames.h"

namespace {

constexpr int64_t kFrameMs = 1796981405000;  // the rows' capture time

// Sessions of clients other than the frames' one, with session ids (1, 2,
// ...) or without, as a Windows list has them.
std::vector<nbl::ServerSession> OtherSessions(int n, bool withIds) {
  std::vector<nbl::ServerSession> list;
  for (int i = 0; i < n; ++i) {
    nbl::ServerSession s;
    s.cname = nbl::AsciiToU16("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    s.username = u"user";
    if (withIds) s.sessionId = static_cast<uint64_t>(i) + 1;
    list.push_back(s);
  }
  return list;
}

std::unique_ptr<nbl::Nimbrel> MakeApp(int32_t accessEntries, int sessions) {
  auto a = std::make_unique<nbl::Nimbrel>();
  a->exePath = [](char*, size_t) { return false; };
  a->console.out = std::fopen("/dev/null", "w");
  nbl::SetOptionDefaults(&a->options);
  a->options.AccessDataCnt = accessEntries;
  a->options.PrintMode = 0;
  auto server = std::make_unique<nbl::test::FakeFileServer>();
  std::vector<nbl::ServerSession> list = OtherSessions(sessions, false);
  list.push_back(server->sessions.items[0]);  // the client of the frames, last
  server->SetSessions(list);
  a->server = std::move(server);
  a->files = std::make_unique<nbl::test::FakeFileSystem>();
  a->resolveName = [](const char*, char* host, size_t cap) {
    std::memset(host, 0, cap);
    return -2;
  };
  const uint8_t server4[4] = {10, 99, 0, 1};
  std::memcpy(a->serverAddress, server4, 4);
  if (nbl::AllocateTables(*a)) std::abort();
  nbl::BindSystem(*a);
  nbl::ConnectSinks(*a);
  return a;
}

nbl::IpAddress Client() {
  return nbl::test::V4(10, 99, 0, 2);
}

// Fills the table with entries in use, other clients first.
void FillTable(nbl::Nimbrel& app, int32_t inUse) {
  for (int32_t i = 0; i < inUse; ++i) {
    nbl::NBL_AccessInfo_ST& e = app.tracking.accessInfo[i];
    e.State = nbl::NBL_USE;
    e.TreeId = static_cast<uint32_t>(i);
    e.SessionId = 77;
    e.CL_IP = i + 1 == inUse ? Client() : nbl::test::V4(10, 2, 0, static_cast<uint8_t>(i % 250));
    app.tracking.accessInfo.Commit(i);
  }
}

void BM_ClientLookup(benchmark::State& state) {
  auto app = MakeApp(16, static_cast<int>(state.range(0)));
  nbl::RowIdentity id;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        nbl::IdentifyRow(app->tracking, u"10.99.0.2", 77, kFrameMs, kFrameMs, false, id));
}
BENCHMARK(BM_ClientLookup)->Arg(10)->Arg(1000);

void BM_AccessInfoSearch(benchmark::State& state) {
  const int32_t inUse = static_cast<int32_t>(state.range(0));
  auto app = MakeApp(40960, 1);
  FillTable(*app, inUse);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        app->tracking.accessInfo.FindInUse(Client(), 77, static_cast<uint32_t>(inUse - 1)));
}
BENCHMARK(BM_AccessInfoSearch)->Arg(10)->Arg(40960);

// The same search as a scan from index 0, for comparison.
void BM_AccessInfoScan(benchmark::State& state) {
  const int32_t inUse = static_cast<int32_t>(state.range(0));
  auto app = MakeApp(40960, 1);
  FillTable(*app, inUse);
  const nbl::IpAddress ip = Client();
  for (auto _ : state) {
    int32_t found = -1;
    for (int32_t i = 0; i < app->tracking.accessInfo.count() && found < 0; ++i) {
      const nbl::NBL_AccessInfo_ST& e = app->tracking.accessInfo[i];
      if (e.State == nbl::NBL_USE && e.TreeId == static_cast<uint32_t>(inUse - 1) &&
          e.ProcessId == 0 && e.SessionId == 77 && e.CL_IP == ip)
        found = i;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_AccessInfoScan)->Arg(10)->Arg(40960);

// A server list of `count` open files: a hundred clients with files in ten
// shares, the frames' client (10.99.0.2) among them.
std::vector<nbl::ServerOpenFile> OpenFileList(int count) {
  std::vector<nbl::ServerOpenFile> list;
  for (int i = 0; i < count; ++i) {
    nbl::ServerOpenFile f;
    f.id = static_cast<uint64_t>(i);
    std::string share = "/srv/share" + std::to_string(i % 10) + "/";
    std::string rel = "dir" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".txt";
    f.path = nbl::AsciiToU16(share + rel);
    f.shareRelativePath = nbl::AsciiToU16(rel);
    f.clientAddress =
        i % 100 == 0 ? u"10.99.0.2" : nbl::AsciiToU16("10.3.0." + std::to_string(i % 100));
    f.username = u"user";
    list.push_back(std::move(f));
  }
  return list;
}

void SetOpenFiles(nbl::Nimbrel& app, int count) {
  auto& server = static_cast<nbl::test::FakeFileServer&>(*app.server);
  server.openFiles.items = OpenFileList(count);
  ++server.openFiles.generation;
}

// One CREATE request frame through the loop head, the look-ups, the entry
// refresh and a row (debug level 4, the default; logs not open), with the
// given number of open files on the server.
void BM_CreateRequestFrame(benchmark::State& state) {
  auto app = MakeApp(40960, 10);
  SetOpenFiles(*app, static_cast<int>(state.range(0)));
  nbl::test::FrameSpec s;
  s.command = 0x0005;
  s.sessionId = 77;
  s.body = nbl::test::CreateRequestBody(u"dir\\report.docx");
  const nbl::test::Bytes pdu = nbl::test::Netbios(nbl::test::Smb2Bytes(s));
  nbl::FrameHeader h;
  h.sec = 1796981405;
  // Each request is the next segment of the client's stream, and the server
  // acknowledges it, as on the wire: the stream the server took is read.
  nbl::test::SegmentSpec request, ack;
  request.payload = pdu;
  request.seq = 1000;
  ack.fromServer = true;
  ack.seq = 5000;
  ack.tcpFlags = 0x10;
  for (auto _ : state) {
    ++h.usec;
    nbl::test::Bytes frame = nbl::test::BuildSegment(request);
    h.caplen = h.len = static_cast<uint32_t>(frame.size());
    nbl::HandleFrame(*app, h, frame.data());
    request.seq += static_cast<uint32_t>(pdu.size());
    ack.ack = request.seq;
    frame = nbl::test::BuildSegment(ack);
    h.caplen = h.len = static_cast<uint32_t>(frame.size());
    nbl::HandleFrame(*app, h, frame.data());
    app->rows.ReleaseAll();
  }
  // What was measured: each request must reach the SMB2 handlers.
  state.counters["smb2_per_frame"] = benchmark::Counter(static_cast<double>(app->smb2Frames) /
                                                        static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CreateRequestFrame)->Arg(0)->Arg(1000)->Arg(10000);

// Filling the open-file table and its index from a new list, as happens
// when the server hands out another one.
void BM_OpenFileListRebuild(benchmark::State& state) {
  auto app = MakeApp(16, 1);
  SetOpenFiles(*app, static_cast<int>(state.range(0)));
  auto& server = static_cast<nbl::test::FakeFileServer&>(*app->server);
  for (auto _ : state) {
    ++server.openFiles.generation;
    benchmark::DoNotOptimize(nbl::NBL_SMB_OpenFileGet_WinApi(app->fileAccess));
  }
}
BENCHMARK(BM_OpenFileListRebuild)->Arg(1000)->Arg(10000);

// Taking in a new session list (every session listed again), as happens
// each time the server's list changes.
void BM_SessionListTakenIn(benchmark::State& state) {
  auto app = MakeApp(16, 1);
  nbl::ServerList<nbl::ServerSession> list;
  list.items = OtherSessions(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    ++list.generation;
    app->tracking.directory.Update(list, kFrameMs, kFrameMs, app->diag);
  }
}
BENCHMARK(BM_SessionListTakenIn)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
