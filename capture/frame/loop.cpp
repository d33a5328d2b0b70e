#include "capture/frame/loop.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "capture/frame/commands.h"
#include "capture/frame/nimbrel.h"
#include "capture/frame/outputs.h"
#include "capture/frame/tables.h"
#include "capture/wire/ipv4tcp.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace nbl {

void HandleFrame(Nimbrel& app, const FrameHeader& header, const uint8_t* data) {
  Diag& diag = app.diag;
  FrameValues& fv = app.frame;
  fv = FrameValues{};
  fv.frame = ByteView(data, header.caplen);
  fv.sec = header.sec;
  fv.usec = header.usec;
  fv.wireLen = header.len;
  ++app.framesSeen;
  app.rows.Release(fv.sec * 1000 + fv.usec / 1000);

  if (diag.PrtOn(5)) {
    std::tm local{};
    char hms[16] = {0};
    if (LocalTime(fv.sec, &local)) std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
    diag.Con8("TIME  : %s,%.6d\n", hms, fv.usec);
    diag.Con8("LEN   : %d\n", fv.wireLen);
  }

  // Addresses and ports: a frame too short to hold them is dropped here,
  // before anything reads beyond the captured bytes.
  IpTcpEnds ends;
  if (!DecodeEnds(fv, &ends)) return;
  const uint8_t* src = ends.src;
  const uint8_t* dst = ends.dst;
  if (diag.PrtOn(5))
    diag.Con(u"<<<< IPADDR: %d.%d.%d.%d.%d -> %d.%d.%d.%d.%d >>>>\n", src[0], src[1], src[2],
             src[3], ends.srcPort, dst[0], dst[1], dst[2], dst[3], ends.dstPort);
  if (!LocateSmb2(fv)) return;
  SetDirection(fv, ends, app.serverAddress);
  diag.Prt(5,
           fv.response ? u">> CL_IP_Port:%s.%s  SV_IP_Port:%s.%s\n"
                       : u"<< CL_IP_Port:%s.%s  SV_IP_Port:%s.%s\n",
           fv.CL_IP, fv.CL_Port, fv.SV_IP, fv.SV_Port);

  const Smb2Signature signature = ReadSignature(fv);
  if (signature != Smb2Signature::kSmb2) {
    if (signature == Smb2Signature::kSmb1) diag.Dbg(5, fv.response ? u">> SMB1\n" : u"<< SMB1\n");
    return;
  }
  ++app.smb2Frames;
  Smb2Message msg(fv.frame, fv.smb2Offset, fv.bodyLength);
  if (fv.response) {
    if (diag.DbgOn(5)) diag.DBG_LOG_PRINT(u"==== SMB Packet Send ====\n", 1);
    ResponseSide(app, msg);
    return;
  }
  if (diag.DbgOn(5)) diag.DBG_LOG_PRINT(u"==== SMB Packet Recv ====\n", 1);
  FormTimeText(fv);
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
  RequestHead(app, msg);
}

namespace {

// How much the capture saw, and whether the capture library had to drop
// frames for lack of room (a sign that the program could not keep up).
void ReportCounts(Nimbrel& app, FrameSource& source) {
  long long dropped = source.Dropped();
  app.diag.Con(u"INFO : frames %llu, SMB2 %llu, dropped by the capture library %lld\n",
               app.framesSeen, app.smb2Frames, dropped);
  app.diag.ToDbg(u"[%hs][%d][Info]: frames %llu, SMB2 %llu, dropped by the capture library %lld\n",
                 kMainFunc, __LINE__, app.framesSeen, app.smb2Frames, dropped);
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

}  // namespace

int CaptureLoop(Nimbrel& app, FrameSource& source) {
  for (;;) {
    FrameHeader header;
    const uint8_t* data = nullptr;
    int rc = source.Next(&header, &data);
    if (app.stopRequested.load()) {
      // Asked to stop: the rows still waiting are written, then the program
      // ends as at the end of a capture.
      app.diag.Con(u"INFO : Stop requested.\n");
      app.diag.ToDbg(u"[%hs][%d][Info]: Stop requested\n", kMainFunc, __LINE__);
      app.rows.ReleaseAll();
      ReportCounts(app, source);
      CloseOutputs(app);
      return 0;
    }
    if (rc == 0) {  // a quiet network: waiting rows are due by the clock
      app.rows.Release(SystemNowMs());
      continue;
    }
    if (rc == 1) {
      HandleFrame(app, header, data);
      continue;
    }
    app.rows.ReleaseAll();
    ReportCounts(app, source);
    if (rc == -1) {
      std::string text = source.Error();
      app.diag.ToBoth(u"[%hs][%d][Err]: Error reading the packets: %hs\n", kMainFunc, __LINE__,
                      text);
      app.diag.Con(u"ERROR : Error reading the packets: %hs\n", text);
      CloseOutputs(app);
      return -1;
    }
    CloseOutputs(app);
    if (source.IsLive()) SleepMilliseconds(10000);
    return 0;
  }
}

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
  app.diag.Con(u"listening on ...>\n");
  app.diag.Con(u"\n Stop [Ctrl + c]\n");
  app.diag.ToDbg(u"[%hs][%d][Info]: listening on\n", kMainFunc, __LINE__);
  app.diag.FlushConsole();  // whoever watches the console learns at once that capture runs
  std::memset(&app.fileAccess.lastRow, 0, sizeof app.fileAccess.lastRow);
  if (auto code = AllocateTables(app)) return *code;
  BindSystem(app);
  ConnectSinks(app);
  return CaptureLoop(app, source);
}

}  // namespace nbl
