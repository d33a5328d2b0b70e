// The wire layer alone: arbitrary bytes as one captured frame through the
// Ethernet/IPv4/TCP decoding (DecodeEnds, LocateSmb2, SetDirection,
// ReadSignature) and every reader of the SMB2 message, the text copies with
// the lengths the message itself claims and with the largest ones, into
// buffers of the program's sizes and smaller. The frame and the buffers are
// exactly sized heap blocks, so a read or write beyond them is caught; the
// results are also checked against what the bounded view promises.
//
// The input is the frame. Its first two bytes (the Ethernet destination,
// which the layer never reads) give, big-endian, the bytes by which the wire
// length exceeds the captured bytes, as a capture cut at its snapshot length
// would report.
//
// Replaying a finding:
//   build-fuzz/tests/fuzz/wire_fuzz crash-<sha1>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/smb2/accessinfo.h"
#include "capture/wire/framevalues.h"
#include "capture/wire/ipv4tcp.h"
#include "capture/wire/smb2msg.h"

namespace {

constexpr uint8_t kServer[4] = {10, 99, 0, 1};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A text copy into an exactly sized buffer: at most cap - 1 units, never more
// than the captured bytes from off hold or than nbytes, always terminated,
// and the units are the bytes there, little-endian.
template <class CopyFn>
void CheckCopy(const uint8_t* frame, size_t size, size_t off, size_t nbytes, size_t cap,
               CopyFn copy) {
  std::unique_ptr<nbl::U16[]> out(new nbl::U16[cap]);
  const size_t units = copy(nbytes, out.get(), cap);
  const size_t avail = off <= size ? size - off : 0;
  Check(units < cap && units * 2 <= nbytes && units * 2 <= avail);
  Check(out[units] == 0);
  for (size_t i = 0; i < units; ++i)
    Check(out[i] == static_cast<nbl::U16>(frame[off + 2 * i] | frame[off + 2 * i + 1] << 8));
}

// An optional field is present exactly when it lies within the captured bytes.
template <class T>
void CheckField(const std::optional<T>& v, size_t size, size_t off) {
  Check(v.has_value() == (off + sizeof(T) <= size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const uint8_t* frame = copy.get();
  const uint32_t extra = size >= 2 ? static_cast<uint32_t>(data[0] << 8 | data[1]) : 0;

  auto fv = std::make_unique<nbl::FrameValues>();
  fv->frame = nbl::ByteView(frame, size);
  fv->wireLen = static_cast<uint32_t>(size) + extra;
  nbl::IpTcpEnds ends;
  if (!nbl::DecodeEnds(*fv, &ends)) return 0;
  if (!nbl::LocateSmb2(*fv)) return 0;
  Check(fv->smb2Offset + nbl::kSmb2HeaderSize <= fv->wireLen);
  nbl::SetDirection(*fv, ends, kServer);
  for (const nbl::U16* text : {fv->SV_IP, fv->SV_Port, fv->CL_IP, fv->CL_Port})
    Check(nbl::U16Len(text, nbl::kAddrTextCap) < 16);
  const nbl::Smb2Signature signature = nbl::ReadSignature(*fv);
  Check(signature == nbl::Smb2Signature::kOther || fv->smb2Offset + 4 <= size);

  // The readers are safe for whatever the signature says; the program reads
  // only SMB2 messages, but nothing here depends on it.
  const nbl::Smb2Message msg(fv->frame, fv->smb2Offset, fv->bodyLength);
  const nbl::Smb2Header h = msg.Header();
  Check(h.Command == msg.Command());
  Check(msg.BodyLength() == fv->bodyLength);
  const size_t body = msg.BodyOffset();
  Check(body == fv->smb2Offset + nbl::kSmb2HeaderSize);

  const std::optional<uint16_t> pathLength = msg.TreeConnectPathLength();
  CheckField(pathLength, size, body + 6);
  for (size_t n : {size_t{pathLength.value_or(0)}, size_t{0xFFFF}})
    for (size_t cap : {nbl::kTextUnits - 1, size_t{1}, size_t{7}})
      CheckCopy(frame, size, body + 8, n, cap, [&](size_t len, nbl::U16* out, size_t c) {
        return msg.CopyTreeConnectPath(static_cast<uint16_t>(len), out, c);
      });

  const std::optional<uint16_t> nameLength = msg.CreateNameLength();
  CheckField(nameLength, size, body + 46);
  for (size_t n : {size_t{nameLength.value_or(0)}, size_t{510}, SIZE_MAX})
    CheckCopy(frame, size, body + 56, n, nbl::kTextUnits,
              [&](size_t len, nbl::U16* out, size_t c) { return msg.CopyCreateName(len, out, c); });

  const std::optional<uint8_t> infoClass = msg.SetInfoFileInfoClass();
  const std::optional<uint8_t> low = msg.RenameLengthLow();
  const std::optional<uint8_t> high = msg.RenameLengthHigh();
  CheckField(infoClass, size, body + 3);
  CheckField(low, size, body + 48);
  CheckField(high, size, body + 49);
  const size_t renameLength = size_t{high.value_or(0)} * 256 + low.value_or(0);
  for (size_t n : {renameLength, size_t{0x10000}})
    CheckCopy(frame, size, body + 52, n, nbl::kTextUnits,
              [&](size_t len, nbl::U16* out, size_t c) { return msg.CopyRenameName(len, out, c); });
  return 0;
}
