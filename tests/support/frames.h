// Crafted Ethernet/IPv4/TCP/SMB2 frames for table-driven tests, and capture
// sources and files made of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace nbl::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kServer[4] = {10, 99, 0, 1};
inline constexpr uint8_t kClient[4] = {10, 99, 0, 2};

struct FrameSpec {
  uint8_t src[4] = {10, 99, 0, 2};
  uint8_t dst[4] = {10, 99, 0, 1};
  uint16_t srcPort = 49152;
  uint16_t dstPort = 445;
  size_t ipOptions = 0;   // bytes of IPv4 options (multiple of 4)
  size_t tcpOptions = 0;  // bytes of TCP options (multiple of 4)
  uint8_t protocolId[4] = {0xFE, 'S', 'M', 'B'};
  uint16_t command = 0;
  uint32_t status = 0;
  uint64_t messageId = 0;  // a response repeats its request's
  uint32_t processId = 0xFEFF;
  uint32_t treeId = 0;
  uint64_t sessionId = 0;
  uint32_t flags = 0;        // SMB2 header flags (0x1 response is set by Response())
  uint32_t nextCommand = 0;  // set by Compound()
  Bytes body;
  bool smbHeader = true;  // false: the TCP payload is just `body`

  FrameSpec& Response() {
    std::swap(src, dst);
    std::swap(srcPort, dstPort);
    flags |= 1;
    return *this;
  }
};

Bytes BuildFrame(const FrameSpec& frame);

// The 64-byte SMB2 header and the body a frame describes, without NetBIOS framing.
Bytes Smb2Bytes(const FrameSpec& s);
// Messages chained with NextCommand (each padded to 8 bytes); the later ones
// are flagged related when `related` is set.
Bytes Compound(std::vector<Bytes> messages, bool related);
// The NetBIOS session header before an SMB message.
Bytes Netbios(const Bytes& smb);

// One TCP segment of the test client's connection, in either direction.
struct SegmentSpec {
  bool fromServer = false;
  bool ipv6 = false;          // fd00::2 and fd00::1 instead of 10.99.0.2 and 10.99.0.1
  bool ipv6HopByHop = false;  // an extension header before TCP
  int vlanTags = 0;           // 802.1Q tags (the first 802.1ad when there are two)
  uint16_t clientPort = 49152;
  uint32_t seq = 0;
  uint32_t ack = 0;  // what the other side's stream has sent so far
  uint16_t window = 0xFFFF;
  uint8_t tcpFlags = 0x18;  // PSH ACK
  Bytes payload;
};
Bytes BuildSegment(const SegmentSpec& s);

// Computes the TCP checksum of a frame built here (after its fields changed).
void SetTcpChecksum(Bytes& frame);
inline constexpr uint8_t kServer6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr uint8_t kClient6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

// Bodies of the commands that are tracked.
Bytes TreeConnectRequestBody(const std::u16string& path,
                             std::optional<uint16_t> pathLength = std::nullopt);
Bytes TreeConnectResponseBody();  // 16 bytes
Bytes CreateRequestBody(const std::u16string& name,
                        std::optional<uint16_t> nameLength = std::nullopt);
// 88 bytes: CreateAction (1 opened, 2 created, 3 overwritten) and the FileId
// (persistent and volatile halves both fileId).
Bytes CreateResponseBody(uint32_t createAction = 1, uint64_t fileId = 0);
Bytes SetInfoRenameBody(const std::u16string& name, uint8_t fileInfoClass = 10,
                        std::optional<uint32_t> fileNameLength = std::nullopt);

// An NTLMSSP message as a client sends it; the names are written UTF-16LE when
// unicode is set, else one byte per unit. A field's length and offset can be
// made to lie.
struct NtlmFields {
  uint32_t type = 3;  // 1 NEGOTIATE, 2 CHALLENGE, 3 AUTHENTICATE
  std::u16string user = u"labuser", domain = u"LAB", workstation = u"CLIENT1";
  bool unicode = true;
  uint32_t extraFlags = 0;
  std::optional<uint16_t> userLength;
  std::optional<uint32_t> userOffset;
};
Bytes Ntlmssp(const NtlmFields& f);
// One DER element: tag, definite length (short or long form), value.
Bytes Der(uint8_t tag, const Bytes& value);
// The SPNEGO wrappings of a mechanism token: negTokenResp (the usual form of
// the third leg), and a GSS-API initial token with a negTokenInit offering
// NTLMSSP.
Bytes SpnegoResp(const Bytes& token);
Bytes GssSpnegoInit(const Bytes& token);
// A GSS-API token of the Kerberos mechanism (an AP-REQ stand-in).
Bytes GssKerberos();
// SESSION_SETUP bodies: the request with its security blob (offset and length
// may lie), the response with its SessionFlags.
Bytes SessionSetupRequestBody(const Bytes& blob, std::optional<uint16_t> blobOffset = std::nullopt,
                              std::optional<uint16_t> blobLength = std::nullopt);
Bytes SessionSetupResponseBody(uint16_t sessionFlags = 0);

struct TimedFrame {
  int64_t sec = 1796981405;
  int32_t usec = 0;
  Bytes data;
  std::optional<uint32_t> wireLen;  // when the wire length differs from the bytes
};

// Replays frames, then reports the end (-2) or an error (-1), or, with end
// code 0, a quiet network: every later read is a read time-out, after onQuiet
// has run (where a test moves its clock on and asks the program to stop).
class FakeSource : public FrameSource {
 public:
  explicit FakeSource(std::vector<TimedFrame> frames, int endCode = -2, bool live = false)
      : frames_(std::move(frames)), endCode_(endCode), live_(live) {}
  int Next(FrameHeader* header, const uint8_t** data) override;
  std::string Error() override { return "fake read error"; }
  int Datalink() override { return datalink; }
  int SetFilter(const char* filter, uint32_t netmask) override {
    lastFilter = filter;
    lastNetmask = netmask;
    return filterResult;
  }
  bool IsLive() const override { return live_; }

  int datalink = kLinkEthernet;
  int filterResult = 0;
  std::string lastFilter;
  uint32_t lastNetmask = 0;
  int timeouts = 0;  // read time-outs (0) to report before the first frame
  std::function<void()> onQuiet;
  std::function<void(size_t index)> onFrame;  // after a frame is handed over
  int quietReads = 0;                         // read time-outs after the last frame

 private:
  std::vector<TimedFrame> frames_;
  size_t next_ = 0;
  int endCode_;
  bool live_;
};

// An adapter list and the frames the opened adapter delivers.
class FakeCapture : public CaptureSystem {
 public:
  FakeCapture();
  bool ListDevices(std::vector<CaptureDevice>* out, char* err) override;
  std::unique_ptr<FrameSource> OpenLive(const char* name, int snaplen, int promisc, int timeoutMs,
                                        int ringBytes, char* err) override;

  std::vector<CaptureDevice> devices;
  bool listFails = false;
  bool openFails = false;
  int openedRingBytes = -1;  // the ring the program asked for
  std::vector<TimedFrame> frames;
  int endCode = -2;  // 0: a quiet network after the frames (see FakeSource)
  std::function<void()> onQuiet;
  std::function<void(size_t index)> onFrame;
  bool live = false;  // an adapter rather than a file
  int datalink = kLinkEthernet;
  int filterResult = 0;
  bool sequence = true;  // number the TCP segments of each direction as one stream
  std::string openedName;
  FakeSource* opened = nullptr;
};

// Gives the TCP segments of each direction consecutive sequence numbers, as a
// real stream has them (frames are built with sequence number 0), and each
// segment acknowledges what the other direction sent before it.
void SequenceFrames(std::vector<TimedFrame>* frames);

// Writes frames to a capture file with the real library.
void WritePcap(const std::string& path, const std::vector<TimedFrame>& frames);

// Copies the Ethernet capture file `from` to `to` with every IPv4 TCP segment
// to the test server carried in IP fragments of dataBytes bytes of data (a
// multiple of 8; the last of each shorter), as a path with a small MTU has
// them: every other datagram's fragments in order, the others last first.
// Returns the number of datagrams so carried.
size_t WriteFragmented(const std::string& from, const std::string& to, size_t dataBytes);

// Copies an Ethernet IPv4 capture, adding around every segment the client
// sends the server what another host could send blindly: first a copy with
// other bytes and a wrong checksum, and the same request on a connection of
// its own that the server answers with RST; after it, a copy 1 GiB ahead with
// a good checksum, and a RST 1 GiB ahead. Returns the segments attacked.
size_t WriteWithAttacks(const std::string& from, const std::string& to);

}  // namespace nbl::test
