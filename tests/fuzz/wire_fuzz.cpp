// The wire layer alone, without the program: a sequence of frames through the
// link decoder of every link type, the end texts, the per-flow framer (with a
// small table and a small kept size, so that eviction, cut PDUs and skips are
// reached), the compound walker and every reader of each SMB2 message (the
// SESSION_SETUP security blob's decoder among them). Frames and buffers are
// exactly sized heap blocks, so a read or write beyond them is caught; results
// are checked against what each layer promises.
//
// An input is a sequence of frames, each: one byte of link type choice, two
// bytes of length (big-endian), one byte by which the wire length exceeds the
// captured bytes, then the captured bytes. A shorter last piece is one frame
// of what remains.
//
// Replaying a finding:
//   build-fuzz/tests/fuzz/wire_fuzz crash-<sha1>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/smb2/accessinfo.h"
#include "capture/wire/endpoints.h"
#include "capture/wire/framer.h"
#include "capture/wire/framevalues.h"
#include "capture/wire/link.h"
#include "capture/wire/ntlmssp.h"
#include "capture/wire/smb2chain.h"
#include "capture/wire/smb2msg.h"

namespace {

constexpr int kLinks[] = {nbl::kLinkEn10Mb, nbl::kLinkLinuxSll, nbl::kLinkLinuxSll2,
                          nbl::kLinkRaw,    nbl::kLinkNull,     nbl::kLinkLoop};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every reader of one message, with the lengths it claims and the largest ones.
void ReadMessage(const nbl::Smb2Message& msg) {
  const nbl::Smb2Header h = msg.Header();
  Check(h.Command == msg.Command());
  std::unique_ptr<nbl::U16[]> out(new nbl::U16[nbl::kTextUnits]);
  auto copy = [&](std::optional<size_t> at, size_t n) {
    if (!at) return;
    Check(*at + n <= msg.MessageEnd());
    const bool captured = msg.Captured(*at, n);
    const size_t units = msg.CopyUtf16(*at, n, out.get(), nbl::kTextUnits);
    Check(units < nbl::kTextUnits && out[units] == 0);
    if (captured) Check(units == (n / 2 < nbl::kTextUnits - 1 ? n / 2 : nbl::kTextUnits - 1));
  };
  for (size_t n : {size_t{msg.TreeConnectPathLength().value_or(0)}, size_t{0xFFFF}})
    copy(msg.TreeConnectPathAt(n), n);
  for (size_t n : {size_t{msg.CreateNameLength().value_or(0)}, size_t{510}})
    copy(msg.CreateNameAt(n), n);
  (void)msg.TreeConnectShareType();
  (void)msg.SetInfoFileInfoClass();
  // The security blob, read as a SESSION_SETUP request's whatever the command.
  const size_t blobLength = msg.SessionSetupBlobLength().value_or(0);
  if (auto at = msg.SessionSetupBlobAt(blobLength); at && msg.Captured(*at, blobLength)) {
    Check(*at + blobLength <= msg.MessageEnd());
    nbl::NtlmIdentity id;
    if (nbl::DecodeSecurityBlob(msg.View(*at, blobLength), &id) == nbl::BlobKind::kAuthenticate) {
      for (const std::u16string* name : {&id.user, &id.domain, &id.workstation}) {
        Check(name->size() <= nbl::kNtlmNameUnits && name->size() <= blobLength);
        for (char16_t c : *name) Check(c >= 0x20 && c != 0x7F);
      }
      Check(id.anonymous == (id.user.empty() || (id.flags & nbl::kNtlmNegotiateAnonymous) != 0));
    }
  }
  if (auto buffer = msg.SetInfoBufferAt(20)) {
    const size_t n = size_t{msg.RenameLengthHigh(*buffer).value_or(0)} * 256 +
                     msg.RenameLengthLow(*buffer).value_or(0);
    if (*buffer + 20 + n <= msg.MessageEnd()) copy(*buffer + 20, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nbl::FramerSettings settings;
  settings.maxFlows = 2;
  settings.keepBytes = 512;
  nbl::PduFramer framer(settings);
  nbl::ChainCounters chain;
  nbl::IpAddress server;
  server.family = 4;
  server.bytes[0] = 10, server.bytes[1] = 99, server.bytes[3] = 1;
  size_t at = 0;
  int64_t ms = 0;
  while (at + 4 <= size) {
    const int link = kLinks[data[at] % std::size(kLinks)];
    size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    const uint32_t extra = data[at + 3];
    at += 4;
    if (len > size - at) len = size - at;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[len]);
    if (len > 0) std::memcpy(frame.get(), data + at, len);
    at += len;
    ms += 400;  // the flows' idle expiry is reached in long inputs only

    nbl::TcpSegment seg;
    if (nbl::DecodeTcpSegment(nbl::ByteView(frame.get(), len), link, &seg) != nbl::LinkResult::kTcp)
      continue;
    Check(seg.payload.size() <= seg.payloadLength);
    Check(seg.payload.size() == 0 || seg.payload.data() + seg.payload.size() <= frame.get() + len);
    (void)extra;
    auto fv = std::make_unique<nbl::FrameValues>();
    nbl::SetEndpoints(*fv, seg, &server, 1);
    for (const nbl::U16* text : {fv->SV_IP, fv->CL_IP, fv->SV_Port, fv->CL_Port})
      Check(nbl::U16Len(text, nbl::kAddrTextCap) < 46);
    framer.Segment(seg, ms, [&](const nbl::Pdu& pdu) {
      Check(pdu.bytes.size() <= settings.keepBytes && pdu.bytes.size() <= pdu.length);
      (void)nbl::KindOf(pdu);
      nbl::WalkSmb2Chain(pdu, &chain, ReadMessage);
    });
    Check(framer.flows() <= settings.maxFlows);
  }
  return 0;
}
