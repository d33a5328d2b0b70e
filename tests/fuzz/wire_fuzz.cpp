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
#include "capture/wire/smb2records.h"

namespace {

constexpr int kLinks[] = {nbl::kLinkEn10Mb, nbl::kLinkLinuxSll, nbl::kLinkLinuxSll2,
                          nbl::kLinkRaw,    nbl::kLinkNull,     nbl::kLinkLoop};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every reader of one message, whatever its command: what each hands on lies
// inside the message and the captured bytes.
void ReadMessage(const nbl::Smb2Message& msg) {
  const nbl::Smb2Header h = msg.Header();
  Check(h.Command == msg.Command());
  std::unique_ptr<nbl::U16[]> out(new nbl::U16[nbl::kTextUnits]);
  auto copy = [&](const nbl::Utf16Field& f, nbl::ReadFault fault) {
    if (fault != nbl::ReadFault::kNone) {
      Check(f.bytes.size() == 0);
      return;
    }
    const size_t units = f.CopyTo(out.get(), nbl::kTextUnits);
    Check(units < nbl::kTextUnits && out[units] == 0);
    Check(units == (f.Units() < nbl::kTextUnits - 1 ? f.Units() : nbl::kTextUnits - 1));
  };
  const nbl::TreeConnectRequestRecord tree = nbl::ReadTreeConnectRequest(msg);
  copy(tree.path, tree.fault);
  if (tree.fault == nbl::ReadFault::kNone) Check(tree.path.bytes.size() == tree.pathLength);
  const nbl::CreateRequestRecord create = nbl::ReadCreateRequest(msg);
  copy(create.name, create.fault);
  const nbl::RenameRequestRecord rename = nbl::ReadRenameRequest(msg);
  copy(rename.name, rename.fault);
  if (rename.fault == nbl::ReadFault::kNone) Check(rename.name.bytes.size() == rename.nameLength);
  (void)nbl::ReadTreeConnectResponse(msg);
  (void)nbl::ReadCreateResponse(msg);
  (void)nbl::ReadSetInfoRequest(msg);
  (void)nbl::ReadWriteRequest(msg);
  (void)nbl::ReadCloseRequest(msg);
  (void)nbl::ReadSessionSetupResponse(msg);
  // The security blob, read as a SESSION_SETUP request's whatever the command.
  const nbl::SessionSetupRequestRecord setup = nbl::ReadSessionSetupRequest(msg);
  if (setup.fault == nbl::ReadFault::kNone) {
    nbl::NtlmIdentity id;
    if (nbl::DecodeSecurityBlob(setup.blob, &id) == nbl::BlobKind::kAuthenticate) {
      for (const std::u16string* name : {&id.user, &id.domain, &id.workstation}) {
        Check(name->size() <= nbl::kNtlmNameUnits && name->size() <= setup.blob.size());
        for (char16_t c : *name) Check(c >= 0x20 && c != 0x7F);
      }
      Check(id.anonymous == (id.user.empty() || (id.flags & nbl::kNtlmNegotiateAnonymous) != 0));
    }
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
