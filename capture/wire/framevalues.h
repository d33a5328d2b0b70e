// The values the loop head forms for each accepted frame and hands to the
// response side or the request side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/wire/byteview.h"
#include "capture/wire/link.h"
#include "platform/text.h"

namespace nbl {

inline constexpr size_t kAddrTextCap = 128;
inline constexpr size_t kTimeTextCap = 64;

struct FrameValues {
  ByteView frame;   // the captured bytes
  int64_t sec = 0;  // capture time
  int32_t usec = 0;
  uint32_t wireLen = 0;   // length on the wire
  bool response = false;  // server to client
  // Of the PDU being handled: its connection's handshake was seen, and the
  // other side had spoken on it before.
  bool handshakeSeen = false;
  bool peerSpoke = false;
  // The ends of the segment, and their texts for traces.
  IpAddress server, client;
  uint16_t serverPort = 0, clientPort = 0;
  U16 SV_IP[kAddrTextCap] = {0};
  U16 SV_Port[kAddrTextCap] = {0};
  U16 CL_IP[kAddrTextCap] = {0};
  U16 CL_Port[kAddrTextCap] = {0};
  U16 timeText[kTimeTextCap] = {0};  // "%Y%m%d %H:%M:%S" of the capture time, local
  // The ends the four texts above were formed for. The segments of a
  // conversation come in runs: while the ends stay, the texts stay, and
  // are neither formed nor copied again.
  struct TextEnds {
    bool valid = false;
    IpAddress server, client;
    uint16_t serverPort = 0, clientPort = 0;
  } textEnds;
};

// A capture time in milliseconds, as every comparison of capture times takes it.
inline int64_t CaptureMs(int64_t sec, int32_t usec) {
  return sec * 1000 + usec / 1000;
}

// Ready for the next frame: the scalars cleared and the time text empty.
// The ends' texts stay with the ends they were formed for (textEnds): only a
// segment with payload reads them, after SetEndpoints has set them for its
// own ends. The texts are read up to their terminator only, so their arrays
// are never cleared whole: 1.2 KiB for every frame was a tenth of a replay's
// time.
inline void ResetForFrame(FrameValues& fv) {
  fv.frame = ByteView();
  fv.sec = 0;
  fv.usec = 0;
  fv.wireLen = 0;
  fv.response = false;
  fv.handshakeSeen = fv.peerSpoke = false;
  fv.server = fv.client = IpAddress();
  fv.serverPort = fv.clientPort = 0;
  fv.timeText[0] = 0;
}

// Where and when a message was seen and which way it went: what every
// handler is given beside the message's record. The address texts are the
// frame's, formed once per run of segments, for traces only.
struct MessageContext {
  IpAddress server, client;
  uint16_t serverPort = 0, clientPort = 0;
  int64_t sec = 0;  // capture time
  int32_t usec = 0;
  bool response = false;  // server to client
  // The connection's handshake was seen, and the other side had spoken on it.
  bool handshakeSeen = false;
  bool peerSpoke = false;
  const U16* serverText = u"";
  const U16* clientText = u"";
  const U16* clientPortText = u"";
  int64_t Ms() const { return CaptureMs(sec, usec); }
};

inline MessageContext ContextOf(const FrameValues& fv) {
  MessageContext cx;
  cx.server = fv.server;
  cx.client = fv.client;
  cx.serverPort = fv.serverPort;
  cx.clientPort = fv.clientPort;
  cx.sec = fv.sec;
  cx.usec = fv.usec;
  cx.response = fv.response;
  cx.handshakeSeen = fv.handshakeSeen;
  cx.peerSpoke = fv.peerSpoke;
  cx.serverText = fv.SV_IP;
  cx.clientText = fv.CL_IP;
  cx.clientPortText = fv.CL_Port;
  return cx;
}

// Forms "%Y%m%d %H:%M:%S" of a capture second in local time (empty when the
// system cannot convert it).
void FormTimeText(int64_t sec, U16 out[kTimeTextCap]);
inline void FormTimeText(FrameValues& fv) {
  FormTimeText(fv.sec, fv.timeText);
}

}  // namespace nbl
