// One SMB2 message of a PDU: its header, read once, and its body as the
// wire gives its length. The records of the commands that are followed are
// read from it by capture/wire/smb2records.h; every read goes through the
// bounded view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "capture/wire/byteview.h"

namespace nbl {

inline constexpr uint16_t kSmb2SessionSetup = 0x0001;
inline constexpr uint16_t kSmb2TreeConnect = 0x0003;
inline constexpr uint16_t kSmb2TreeDisconnect = 0x0004;
inline constexpr uint16_t kSmb2Create = 0x0005;
inline constexpr uint16_t kSmb2SetInfo = 0x0011;
inline constexpr uint8_t kFileRenameInformation = 10;
inline constexpr uint8_t kShareTypePipe = 2;
inline constexpr size_t kSmb2HeaderSize = 64;
inline constexpr uint32_t kNtStatusSuccess = 0x00000000;
inline constexpr uint32_t kNtStatusMoreProcessingRequired = 0xC0000016;
inline constexpr uint32_t kNtStatusPending = 0x00000103;
inline constexpr uint32_t kSmb2FlagsAsyncCommand = 0x00000002;
inline constexpr uint16_t kSessionFlagIsGuest = 0x0001;
inline constexpr uint16_t kSessionFlagIsNull = 0x0002;

struct Smb2Header {
  uint16_t Command = 0;
  uint32_t Status = 0;  // NT status of a response
  uint32_t Flags = 0;
  uint64_t MessageId = 0;
  uint32_t ProcessId = 0;  // header offset 32: the SMB 2.0.2 ProcessId, now Reserved
  uint32_t TreeId = 0;
  uint64_t SessionId = 0;
  // An interim answer (STATUS_PENDING, async): the server goes on with the
  // request and answers it finally later, under the same MessageId.
  bool Interim() const {
    return Status == kNtStatusPending && (Flags & kSmb2FlagsAsyncCommand) != 0;
  }
};

class Smb2Message {
 public:
  // frame: the captured bytes; headerOff: where the SMB2 header starts;
  // bodyLength: the body length from the wire length (it may exceed what was
  // captured; reads never do).
  Smb2Message(ByteView frame, size_t headerOff, uint32_t bodyLength)
      : frame_(frame), hdr_(headerOff), bodyLength_(bodyLength), header_(ReadHeader()) {}

  // Fields that lie beyond the captured bytes read as 0. Read once: every
  // layer that handles the message asks for them.
  Smb2Header Header() const { return header_; }
  // A related message of a compound: its SessionId and TreeId are those of
  // the message before it.
  void Inherit(uint64_t sessionId, uint32_t treeId) {
    header_.SessionId = sessionId;
    header_.TreeId = treeId;
  }
  uint32_t Flags() const { return header_.Flags; }
  uint32_t Status() const { return header_.Status; }
  uint64_t MessageId() const { return header_.MessageId; }
  bool Interim() const { return header_.Interim(); }
  uint16_t Command() const { return header_.Command; }
  uint32_t BodyLength() const { return bodyLength_; }

  // The records' readers (smb2records.cpp) read the body's fields through these.
  std::optional<uint8_t> BodyU8(size_t off) const { return frame_.U8(BodyOffset() + off); }
  std::optional<uint16_t> BodyLE16(size_t off) const { return frame_.LE16(BodyOffset() + off); }
  std::optional<uint32_t> BodyLE32(size_t off) const { return frame_.LE32(BodyOffset() + off); }
  std::optional<uint64_t> BodyLE64(size_t off) const { return frame_.LE64(BodyOffset() + off); }
  size_t BodyOffset() const { return hdr_ + kSmb2HeaderSize; }

  // Where a variable field of length n starts, from the 16-bit offset (counted
  // from the SMB2 header) at body offset offsetField; nullopt when the field
  // would overlap the fixed part of the body (fixedSize bytes) or end beyond
  // the message. Whether its bytes were captured is Captured's question.
  std::optional<size_t> FieldAt(size_t offsetField, size_t fixedSize, size_t n) const {
    auto off = frame_.LE16(BodyOffset() + offsetField);
    if (!off || *off < kSmb2HeaderSize + fixedSize) return std::nullopt;
    if (*off + n > kSmb2HeaderSize + static_cast<size_t>(bodyLength_)) return std::nullopt;
    return hdr_ + *off;
  }
  bool Captured(size_t at, size_t n) const { return frame_.Has(at, n); }
  // Frame offsets into the captured bytes, as FieldAt gives them.
  std::optional<uint8_t> U8At(size_t at) const { return frame_.U8(at); }
  std::optional<uint32_t> LE32At(size_t at) const { return frame_.LE32(at); }
  // The captured bytes [at, at + n), cut to what was captured.
  ByteView View(size_t at, size_t n) const { return frame_.Sub(at, n); }
  size_t MessageEnd() const { return hdr_ + kSmb2HeaderSize + bodyLength_; }

 private:
  Smb2Header ReadHeader() const;
  ByteView frame_;
  size_t hdr_;
  uint32_t bodyLength_;
  Smb2Header header_;
};

}  // namespace nbl
