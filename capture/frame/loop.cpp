#include "capture/frame/loop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "capture/frame/commands.h"
#include "capture/frame/counts.h"
#include "capture/frame/nimbrel.h"
#include "capture/frame/outputs.h"
#include "capture/frame/rotation.h"
#include "capture/frame/tables.h"
#include "capture/smb2/clients.h"
#include "capture/smb2/sides.h"
#include "capture/wire/ahead.h"
#include "capture/wire/endpoints.h"
#include "capture/wire/link.h"
#include "capture/wire/smb2chain.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace nbl {

namespace {

// The capture time of a frame, in milliseconds.
int64_t FrameMs(const FrameHeader& h) {
  return CaptureMs(h.sec, h.usec);
}

// The SMB1 of a client and the encrypted or compressed messages of a session
// cannot be audited: each is counted, and named once in the error log.
void ReportUnreadable(Nimbrel& app, const Pdu& pdu, PduKind kind) {
  Diag& diag = app.diag;
  const FrameValues& fv = app.frame;
  WireCounters& w = app.wire;
  if (kind == PduKind::kSmb1) {
    ++w.smb1;
    diag.Dbg(5, fv.response ? u">> SMB1\n" : u"<< SMB1\n");
    std::u16string client(U16View(fv.CL_IP, kAddrTextCap));
    if (w.smb1Clients.size() < kMostRemembered && w.smb1Clients.insert(client).second)
      diag.ToErr(u"[%hs][%d][Warn]: SMB1: not audited : client %s\n", kMainFunc, __LINE__, client);
    return;
  }
  const bool encrypted = kind == PduKind::kEncrypted;
  ++(encrypted ? w.encrypted : w.compressed);
  const uint64_t session = encrypted ? TransformSessionId(pdu) : 0;
  std::u16string key(U16View(fv.CL_IP, kAddrTextCap));
  key += u'/';
  key += AsciiToU16(std::to_string(session));
  if (w.sealedSessions.size() < kMostRemembered && w.sealedSessions.insert(key).second)
    diag.ToErr(encrypted ? u"[%hs][%d][Warn]: encrypted: not audited : client %s session %llu\n"
                         : u"[%hs][%d][Warn]: compressed: not audited : client %s session %llu\n",
               kMainFunc, __LINE__, fv.CL_IP, session);
}

void HandleMessage(Nimbrel& app, const MessageContext& cx, const Smb2Message& msg) {
  Diag& diag = app.diag;
  FrameValues& fv = app.frame;
  ++app.smb2Frames;
  if (fv.response) {
    if (diag.DbgOn(5)) diag.DBG_LOG_PRINT(u"==== SMB Packet Send ====\n", 1);
    ResponseSide(app, cx, msg);
    return;
  }
  if (diag.DbgOn(5)) diag.DBG_LOG_PRINT(u"==== SMB Packet Recv ====\n", 1);
  if (diag.DbgOn(5) || diag.PrtOn(5)) FormTimeText(fv);  // only the traces show it
  if (diag.PrtOn(5)) {
    std::string time8 = WideToSystem(U16View(fv.timeText, kTimeTextCap));
    diag.Con8("TIME  : %s,%.6d\n", time8, fv.usec);
    diag.Con8("LEN   : %d\n", fv.wireLen);
    diag.Con8("<< SMB2_HEADER_REQUEST\n");
    diag.Con8("SMB2 CMD:0x%02X\n", msg.Command());
  }
  if (diag.DbgOn(5)) {
    diag.ToDbg(u"TIME  : %s,%.6d\n", fv.timeText, fv.usec);
    diag.ToDbg(u"LEN   : %d\n", fv.wireLen);
    diag.ToDbg(u"<< SMB2_HEADER_REQUEST\n");
    diag.ToDbg(u"SMB2 CMD:0x%02X\n", msg.Command());
  }
  RequestHead(app, cx, msg);
}

void HandlePdu(Nimbrel& app, const Pdu& pdu);

// A PDU of a segment that waited for its acknowledgement is handled as of its
// own segment (direction, ends, capture time), then the frame's values return.
void HandleHeldPdu(Nimbrel& app, const Pdu& pdu) {
  const FrameValues frame = app.frame;
  FrameValues& fv = app.frame;
  fv.sec = pdu.stampUs / 1000000;
  fv.usec = static_cast<int32_t>(pdu.stampUs % 1000000);
  SetEndpoints(fv, pdu.src, pdu.dst, pdu.srcPort, pdu.dstPort, app.serverAddresses.data(),
               app.serverAddresses.size(), &app.endpoints);
  Pdu own = pdu;
  own.held = false;
  HandlePdu(app, own);
  app.frame = frame;
}

void HandlePdu(Nimbrel& app, const Pdu& pdu) {
  if (pdu.held) {
    HandleHeldPdu(app, pdu);
    return;
  }
  app.frame.handshakeSeen = pdu.handshakeSeen;
  app.frame.peerSpoke = pdu.peerSpoke;
  const PduKind kind = KindOf(pdu);
  switch (kind) {
    case PduKind::kSmb2: {
      const MessageContext cx = ContextOf(app.frame);
      WalkSmb2Chain(pdu, &app.chain,
                    [&app, &cx](const Smb2Message& msg) { HandleMessage(app, cx, msg); });
      return;
    }
    case PduKind::kSmb1:
    case PduKind::kEncrypted:
    case PduKind::kCompressed:
      ReportUnreadable(app, pdu, kind);
      return;
    case PduKind::kOther:
      ++app.wire.otherPdus;
      return;
  }
}

// A connection that ended: its trees go with it.
void EndConnection(Nimbrel& app, const ConnectionEnd& end) {
  // Which end is the client's, as for the segments.
  FrameValues ends;
  SetEndpoints(ends, end.src, end.dst, end.srcPort, end.dstPort, app.serverAddresses.data(),
               app.serverAddresses.size(), nullptr);
  ConnectionEnded(app.tracking, ends.client, ends.clientPort);
}

bool SegmentArrived(Nimbrel& app, const SegmentHead& seg);

}  // namespace

void HandleFrame(Nimbrel& app, const FrameHeader& header, const uint8_t* data) {
  Diag& diag = app.diag;
  FrameValues& fv = app.frame;
  ResetForFrame(fv);
  fv.frame = ByteView(data, header.caplen);
  fv.sec = header.sec;
  fv.usec = header.usec;
  fv.wireLen = header.len;
  ++app.framesSeen;
  const int64_t nowMs = FrameMs(header);
  app.rows.Release(nowMs);
  app.alerts.Tick(nowMs);

  if (diag.PrtOn(5)) {
    std::tm local{};
    char hms[16] = {0};
    if (LocalTime(fv.sec, &local)) std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
    diag.Con8("TIME  : %s,%.6d\n", hms, fv.usec);
    diag.Con8("LEN   : %d\n", fv.wireLen);
  }

  // Link, IP and TCP; anything else, or too short to hold them, goes no further.
  // A frame the source took through the wire stage ahead is read as it left it.
  const PreparedFrame* ahead = header.prepared;
  if (ahead != nullptr) {
    if (!SegmentArrived(app, ahead->head)) return;
    // What the framer handed on, in its order.
    for (uint32_t i = 0; i < ahead->eventCount; ++i) {
      const FramedEvent& e = ahead->events[i];
      if (e.end)
        EndConnection(app, e.connectionEnd());
      else
        HandlePdu(app, e.pdu);
    }
    return;
  }
  TcpSegment seg;
  const LinkResult link = DecodeTcpSegment(fv.frame, app.linkType, &seg, &app.frags, nowMs);
  SegmentHead head;
  SetHead(head, link, seg);
  if (!SegmentArrived(app, head)) return;
  FrameSegment(app.framer, seg, fv.sec, fv.usec, app.serverAddresses.data(),
               app.serverAddresses.size(), [&app](const Pdu& pdu) { HandlePdu(app, pdu); });
}

namespace {

// A frame's segment (link kTcp), or why it has none: counted, traced, and
// its ends taken for the messages it carries. False: no segment.
bool SegmentArrived(Nimbrel& app, const SegmentHead& seg) {
  Diag& diag = app.diag;
  FrameValues& fv = app.frame;
  const LinkResult link = seg.link;
  if (link != LinkResult::kTcp) {
    ++app.wire.notTcp;
    if (link == LinkResult::kTruncated) ++app.wire.truncatedHeaders;
    if (link == LinkResult::kFragment) ++app.wire.fragments;
    return false;
  }
  if (diag.PrtOn(5)) {
    if (seg.src.family == 4) {
      const uint8_t* s = seg.src.bytes;
      const uint8_t* d = seg.dst.bytes;
      diag.Con(u"<<<< IPADDR: %d.%d.%d.%d.%d -> %d.%d.%d.%d.%d >>>>\n", s[0], s[1], s[2], s[3],
               seg.srcPort, d[0], d[1], d[2], d[3], seg.dstPort);
    } else {
      U16 s[kAddrTextCap], d[kAddrTextCap];
      FormatIpAddress(seg.src, s, kAddrTextCap);
      FormatIpAddress(seg.dst, d, kAddrTextCap);
      diag.Con(u"<<<< IPADDR: [%s].%d -> [%s].%d >>>>\n", s, seg.srcPort, d, seg.dstPort);
    }
  }
  // A segment without payload (most of them ACKs) only moves its stream on:
  // its ends need no texts.
  if (seg.payloadLength > 0) {
    SetEndpoints(fv, seg.src, seg.dst, seg.srcPort, seg.dstPort, app.serverAddresses.data(),
                 app.serverAddresses.size(), &app.endpoints);
    diag.Prt(5,
             fv.response ? u">> CL_IP_Port:%s.%s  SV_IP_Port:%s.%s\n"
                         : u"<< CL_IP_Port:%s.%s  SV_IP_Port:%s.%s\n",
             fv.CL_IP, fv.CL_Port, fv.SV_IP, fv.SV_Port);
  }
  return true;
}

// How much the capture saw, whether the capture library had to drop frames
// for lack of room (a sign that the program could not keep up), and what was
// lost or left unread on the way: every layer's counts, a line each on the
// console and in the debug log.
void ReportCounts(Nimbrel& app, FrameSource& source) {
  for (const CountLine& line : EndOfRunCounts(app, source)) {
    const std::u16string text = ReportText(line);
    app.diag.Con(u"INFO : %s\n", text);
    constexpr std::u16string_view kLogLine = u"[%hs][%d][Info]: %s\n";
    if (line.toErrorLog)
      app.diag.ToBoth(kLogLine, kMainFunc, __LINE__, text);
    else
      app.diag.ToDbg(kLogLine, kMainFunc, __LINE__, text);
  }
}

// The syslog sender gets its grace to send what waits before the counts are
// said, so that the report counts what it could not send.
void CloseSyslog(Nimbrel& app) {
  if (app.syslog) app.syslog->Close();
}

// The access log, the JSON Lines log, then the error and debug logs, so that
// a write failure of the first two is still reported.
void CloseOutputs(Nimbrel& app) {
  app.accessLog.Close();
  app.json.Close();
  if (app.accessLog.rowsLost() + app.json.rowsLost() > 0) {
    app.diag.ToBoth(
        u"[%hs][%d][Err]: rows that could not be written : access log %llu, JSON "
        u"Lines %llu\n",
        kMainFunc, __LINE__, app.accessLog.rowsLost(), app.json.rowsLost());
    app.diag.Con(u"ERROR : rows that could not be written : access log %llu, JSON Lines %llu\n",
                 app.accessLog.rowsLost(), app.json.rowsLost());
  }
  app.diag.CloseLogs();
}

// The kernel hands captured frames over in blocks, a block that does not fill
// only after its time-out: when a stop comes, the last frames of a session may
// still be on their way. They are read until the capture runs dry or brings a
// frame from after the stop, for at most kStopDrainMs; where frames from
// before the stop still come then, the rest is left unread, and that is said.
void DrainCaptured(Nimbrel& app, FrameSource& source, int64_t stopMs) {
  constexpr int64_t kStopDrainMs = 1000;
  while (app.nowMs() - stopMs < kStopDrainMs) {
    FrameHeader header;
    const uint8_t* data = nullptr;
    if (source.Next(&header, &data) != 1 || FrameMs(header) > stopMs) return;
    HandleFrame(app, header, data);
  }
  app.diag.ToBoth(
      u"[%hs][%d][Warn]: stop: frames captured before the stop were still being read after %lld "
      u"ms; the rest were not read\n",
      kMainFunc, __LINE__, static_cast<long long>(kStopDrainMs));
  app.diag.Con(
      u"WARN : frames captured before the stop were still being read after %lld ms; the "
      u"rest were not read\n",
      static_cast<long long>(kStopDrainMs));
}

}  // namespace

int CaptureLoop(Nimbrel& app, FrameSource& source) {
  for (;;) {
    FrameHeader header;
    const uint8_t* data = nullptr;
    int rc = source.Next(&header, &data);
    if (app.stopRequested.load()) {
      // Asked to stop: what was captured before the request is read, the
      // rows still waiting are written, then the program ends as at the end
      // of a capture.
      app.diag.Con(u"INFO : Stop requested.\n");
      app.diag.ToDbg(u"[%hs][%d][Info]: Stop requested\n", kMainFunc, __LINE__);
      const int64_t stopMs = app.nowMs();
      if (rc == 1 && FrameMs(header) <= stopMs) HandleFrame(app, header, data);
      if (source.IsLive()) DrainCaptured(app, source, stopMs);
      source.StopReading();
      app.rows.ReleaseAll();
      app.alerts.Finish();
      CloseSyslog(app);
      ReportCounts(app, source);
      CloseOutputs(app);
      return 0;
    }
    ServiceLogs(app);
    if (rc == 0) {  // a quiet network: waiting rows are due by the clock
      app.rows.Release(app.nowMs());
      app.alerts.Tick(app.nowMs());
      continue;
    }
    if (rc == 1) {
      HandleFrame(app, header, data);
      continue;
    }
    source.StopReading();
    app.rows.ReleaseAll();
    app.alerts.Finish();
    CloseSyslog(app);
    ReportCounts(app, source);
    if (rc == -1) {
      std::string text = source.Error();
      app.readError = text.empty() ? "read error" : text;
      app.diag.ToBoth(u"[%hs][%d][Err]: Error reading the packets: %hs\n", kMainFunc, __LINE__,
                      text);
      // A file's reader (the replay) says it where errors go, not among the
      // console's lines.
      if (source.IsLive()) app.diag.Con(u"ERROR : Error reading the packets: %hs\n", text);
      CloseOutputs(app);
      return -1;
    }
    CloseOutputs(app);
    if (source.IsLive()) SleepMilliseconds(10000);
    return 0;
  }
}

namespace {

// Sessions and trees that began before the program did are known only from
// the server's lists, which Samba gives for what it holds now: the first
// lists are waited for (bounded) before the first frame is read, so that a
// tree ended in the first second is still named. The capture is open: its
// frames wait in the ring meanwhile.
constexpr int kFirstListsWaitMs = 5000;
constexpr int kFirstListsPollMs = 20;

void AwaitServerLists(Nimbrel& app) {
  for (int waited = 0; waited < kFirstListsWaitMs; waited += kFirstListsPollMs) {
    if (app.stopRequested.load()) return;
    if (app.tracking.server->ListsTaken()) {
      // Taken in at once: a later list may no longer hold a session that
      // ended meanwhile, and the directory keeps what it once saw.
      RefreshDirectory(app.tracking, app.nowMs());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFirstListsPollMs));
  }
  app.diag.Con(u"INFO : the server's lists did not come within %d ms: capturing without them\n",
               kFirstListsWaitMs);
  app.diag.ToBoth(
      u"[%hs][%d][Warn]: the server's lists did not come within %d ms: sessions and "
      u"trees from before the start are named once they do\n",
      kMainFunc, __LINE__, kFirstListsWaitMs);
}

}  // namespace

int StartCapture(Nimbrel& app, FrameSource& source) {
  DumpOptions(app.diag, app.options);
  char path[kPathCap] = {0};
  if (!PlaceLogFile(app.exePath, app.options.AccessLogFileFullPath, kAccessLogName, path)) {
    app.diag.ToBoth(u"[%hs][%d][Err]: Nimbrel.log Path : %s\n", kMainFunc, __LINE__,
                    SystemToWide(path));
    app.diag.Con(u"ERROR : Nimbrel.log Path Path : %s\n", SystemToWide(path));
    app.diag.Con(u"\n");
    app.diag.FlushConsole();
    SystemPause(app.console.in, app.console.out);
    return -1;
  }
  if (auto code =
          app.accessLog.OpenAtCaptureStart(path, app.options.AplStartLogRotation != 0, app.now()))
    return *code;
  app.fileAccess.lastRow = LastRowRecord{};
  if (auto code = AllocateTables(app)) return *code;
  BindSystem(app);
  AwaitServerLists(app);
  // Said only when nothing fatal can come before the capture: administrators
  // take this line for "it captures".
  app.diag.Con(u"listening on ...>\n");
  app.diag.Con(u"\n Stop [Ctrl + c]\n");
  app.diag.ToDbg(u"[%hs][%d][Info]: listening on\n", kMainFunc, __LINE__);
  app.diag.FlushConsole();  // whoever watches the console learns at once that capture runs
  // Live, a row never waits on the resolver; a replay resolves in line, so
  // that its rows do not depend on timing.
  if (source.IsLive()) app.names.StartThread();
  app.framer.SetMaxFlows(static_cast<size_t>(app.captureSettings.MaxFlows));
  app.framer.SetEndSink([&app](const ConnectionEnd& end) { EndConnection(app, end); });
  app.linkType = source.Datalink();
  // The adapter's addresses, as the device set-up gave them; else the one
  // IPv4 address a replay names.
  if (app.serverAddresses.empty() && app.serverAddressSet) {
    IpAddress v4;
    v4.family = 4;
    std::memcpy(v4.bytes, app.serverAddress, 4);
    app.serverAddresses.push_back(v4);
  }
  PrepareRotation(app);
  ConnectSinks(app);
  return CaptureLoop(app, source);
}

}  // namespace nbl
