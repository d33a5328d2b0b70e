#include "tools/replay/replay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "capture/frame/loop.h"
#include "capture/wire/byteview.h"
#include "platform/samba_status.h"
#include "tools/replay/prefetch.h"
#include "tools/replay/summary.h"

namespace nbl {
namespace {

// The lists a sessions file gave; they do not change while the capture plays.
class RecordedServer : public FileServer {
 public:
  const ServerList<ServerSession>& Sessions() override { return sessions; }
  int64_t SessionsTakenAtMs() const override { return INT64_MAX; }  // never asked again
  const ServerList<ServerOpenFile>& OpenFiles() override { return files; }
  const ServerList<ServerTreeConnect>* TreeConnects() override { return &trees; }
  ServerList<ServerSession> sessions;
  ServerList<ServerOpenFile> files;
  ServerList<ServerTreeConnect> trees;
};

// This machine's disk as a replay sees it by default: the server's files are
// not here, so none exists and every access is judged by what the wire showed
// of its open. Looking at the disk here could find a file of the same name in
// a share of the same name, in its state of today.
class AbsentFiles : public FileSystemView {
 public:
  bool GetAttributes(std::u16string_view, FileAttributeData*) override { return false; }
  int FindFileOrFolder(std::u16string_view) override { return 0; }
  bool IsLocalRoot(std::u16string_view root) const override {
    return !root.empty() && root[0] == u'/';
  }
};

bool LoadSessions(const std::string& path, RecordedServer* server, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (ParseSambaStatus(text, -1, &server->sessions.items, &server->files.items,
                       &server->trees.items))
    return true;
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, ',');) f.push_back(part);
    if (f.size() < 2) {
      *why = path + ":" + std::to_string(lineNo) + ": expected 'address,user,...'";
      return false;
    }
    ServerSession s;
    s.cname = SystemToWide(f[0]);
    s.username = SystemToWide(f[1]);
    if (f.size() > 2) s.time = std::strtoull(f[2].c_str(), nullptr, 10);
    if (f.size() > 3) s.idle_time = std::strtoull(f[3].c_str(), nullptr, 10);
    if (f.size() > 4) s.cltype_name = SystemToWide(f[4]);
    server->sessions.items.push_back(std::move(s));
  }
  return true;
}

}  // namespace

ServerGuess InferServerAddress(const char* capture, IpAddress* out, std::string* readError) {
  char err[kCaptureErrCap] = {0};
  auto src = OpenCaptureFile(capture, err);
  if (!src) {
    *readError = err;
    return ServerGuess::kUnreadable;
  }
  const int link = src->Datalink();
  FrameHeader h;
  const uint8_t* data = nullptr;
  int rc = 0;
  while ((rc = src->Next(&h, &data)) == 1) {
    // Fragments are left as they are: the first one of a segment holds its ports.
    TcpSegment seg;
    if (DecodeTcpSegment(ByteView(data, h.caplen), link, &seg) != LinkResult::kTcp) continue;
    if (seg.srcPort == 445 || seg.dstPort == 445) {
      *out = seg.srcPort == 445 ? seg.src : seg.dst;
      return ServerGuess::kFound;
    }
  }
  // A file cut short before such a frame cannot tell whether one would come.
  if (rc == -1) {
    *readError = src->Error();
    return ServerGuess::kUnreadable;
  }
  return ServerGuess::kNone;
}

bool LoadRecordedServer(const std::string& path, std::unique_ptr<FileServer>* server,
                        std::string* why) {
  auto recorded = std::make_unique<RecordedServer>();
  if (!LoadSessions(path, recorded.get(), why)) return false;
  *server = std::move(recorded);
  return true;
}

int Replay(const ReplayOptions& o, Nimbrel& app, std::string* why) {
  IpAddress server = o.server;
  if (!o.haveServer) {
    std::string readError;
    switch (InferServerAddress(o.capture.c_str(), &server, &readError)) {
      case ServerGuess::kFound:
        break;
      case ServerGuess::kNone:
        *why = "no frame of " + o.capture + " uses TCP port 445; give --server";
        return 2;
      case ServerGuess::kUnreadable:
        *why = "cannot read capture file '" + o.capture + "': " + readError;
        return 1;
    }
  }
  std::string exe = o.folder + "/Nimbrel";
  app.exePath = [exe](char* buf, size_t cap) {
    if (exe.size() + 1 > cap) return false;
    std::memcpy(buf, exe.c_str(), exe.size() + 1);
    return true;
  };
  if (!o.sessions.empty() && !LoadRecordedServer(o.sessions, &app.server, why)) return 2;
  if (!o.disk && !app.files) app.files = std::make_unique<AbsentFiles>();
  if (auto code = StartUp(app)) return *code;
  if (o.maxFlows > 0) app.captureSettings.MaxFlows = o.maxFlows;
  if (!o.jsonPath.empty()) {  // the command line wins over the settings file
    if (o.jsonPath.size() >= sizeof app.output.JsonLogFileFullPath) {
      *why = "--json path too long: " + o.jsonPath;
      return 2;
    }
    std::memcpy(app.output.JsonLogFileFullPath, o.jsonPath.c_str(), o.jsonPath.size() + 1);
  }
  char err[kCaptureErrCap] = {0};
  std::unique_ptr<FrameSource> source = OpenCaptureFile(o.capture.c_str(), err);
  if (!source) {
    *why = err;
    return 2;
  }
  app.serverAddresses = {server};
  // Nobody waits for a replay's rows: the access log is written in batches
  // of 64 KiB rather than after every frame that releases a row.
  app.accessLog.SetWriteAtBytes(size_t{64} * 1024);
  RowTally tally;
  app.watchers.push_back(&tally);
  std::error_code ec;
  const uint64_t fileBytes = std::filesystem::file_size(o.capture, ec);
  // The file is read ahead on a thread of its own, beside the frame handling,
  // and taken through the wire stage there: the handling thread handles
  // messages only.
  FramingAhead ahead(app.framer, app.frags, app.serverAddresses);
  ProgressSource counted(
      std::make_unique<PrefetchSource>(std::move(source), o.frameAhead ? &ahead : nullptr),
      ec ? 0 : fileBytes, o.progress ? stderr : nullptr, tally);
  int code = StartCapture(app, counted);
  if (o.summary) PrintSummary(stderr, app, tally, counted);
  app.watchers.clear();
  if (!app.readError.empty()) {
    // The rows of the frames before the fault are written; the file is
    // what could not be read.
    *why = "cannot read capture file '" + o.capture + "' beyond frame " +
           std::to_string(counted.frames()) + ": " + app.readError + " (the rows of the frames " +
           "before it are written)";
    code = 1;
  }
  return code;
}

}  // namespace nbl
