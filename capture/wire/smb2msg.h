// Reading one SMB2 message: the header fields, the body length and the fields
// of the commands that are tracked (TREE_CONNECT, CREATE and SET_INFO
// requests, the SESSION_SETUP security blob). Everything is read in place
// through the bounded view; the variable fields are found at the offsets the
// message carries (PathOffset, NameOffset, BufferOffset, SecurityBufferOffset),
// checked to lie inside the message.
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
  uint32_t ProcessId = 0;  // header offset 32: the SMB 2.0.2 ProcessId, now Reserved
  uint32_t TreeId = 0;
  uint64_t SessionId = 0;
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
  uint32_t Flags() const { return frame_.LE32(hdr_ + 16).value_or(0); }
  uint32_t Status() const { return frame_.LE32(hdr_ + 8).value_or(0); }
  uint64_t MessageId() const { return frame_.LE64(hdr_ + 24).value_or(0); }
  // An interim answer (STATUS_PENDING, async): the server goes on with the
  // request and answers it finally later, under the same MessageId.
  bool Interim() const {
    return Status() == kNtStatusPending && (Flags() & kSmb2FlagsAsyncCommand) != 0;
  }

  // A FileId (16 bytes) at a body offset: its persistent and volatile halves.
  std::optional<std::pair<uint64_t, uint64_t>> FileIdAt(size_t bodyOffset) const {
    auto a = frame_.LE64(BodyOffset() + bodyOffset);
    auto b = frame_.LE64(BodyOffset() + bodyOffset + 8);
    if (!a || !b) return std::nullopt;
    return std::make_pair(*a, *b);
  }
  // CREATE request: CreateOptions at body offset 40. CREATE response:
  // CreateAction at body offset 4, FileId at 64. WRITE request: FileId at 16.
  // SET_INFO request: FileId at 16. CLOSE request: FileId at 8.
  std::optional<uint32_t> CreateOptions() const { return frame_.LE32(BodyOffset() + 40); }
  std::optional<uint32_t> CreateAction() const { return frame_.LE32(BodyOffset() + 4); }
  std::optional<uint8_t> ByteAt(size_t at) const { return frame_.U8(at); }
  std::optional<uint32_t> LE32At(size_t at) const { return frame_.LE32(at); }
  uint16_t Command() const { return frame_.LE16(hdr_ + 12).value_or(0); }
  uint32_t BodyLength() const { return bodyLength_; }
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
  size_t CopyUtf16(size_t at, size_t nbytes, U16* out, size_t cap) const {
    return frame_.CopyUtf16(at, nbytes, out, cap);
  }

  // TREE_CONNECT request: PathOffset at body offset 4, PathLength at 6, the
  // path after the 8-byte fixed part.
  std::optional<uint16_t> TreeConnectPathLength() const { return frame_.LE16(BodyOffset() + 6); }
  std::optional<size_t> TreeConnectPathAt(size_t n) const { return FieldAt(4, 8, n); }
  // TREE_CONNECT response: ShareType at body offset 2.
  std::optional<uint8_t> TreeConnectShareType() const { return frame_.U8(BodyOffset() + 2); }

  // CREATE request: NameOffset at body offset 44, NameLength at 46, the name
  // after the 56-byte fixed part.
  std::optional<uint16_t> CreateNameLength() const { return frame_.LE16(BodyOffset() + 46); }
  std::optional<size_t> CreateNameAt(size_t n) const { return FieldAt(44, 56, n); }

  // SET_INFO request: FileInfoClass at body offset 3, BufferOffset at 8, the
  // buffer after the 32-byte fixed part. A rename record in the buffer:
  // FileNameLength at buffer offset 16 (its low and high bytes are read), the
  // new name at buffer offset 20.
  std::optional<uint8_t> SetInfoFileInfoClass() const { return frame_.U8(BodyOffset() + 3); }
  // The buffer, when n bytes of it lie inside the message.
  std::optional<size_t> SetInfoBufferAt(size_t n) const { return FieldAt(8, 32, n); }
  std::optional<uint8_t> RenameLengthLow(size_t buffer) const { return frame_.U8(buffer + 16); }
  std::optional<uint8_t> RenameLengthHigh(size_t buffer) const { return frame_.U8(buffer + 17); }
  // SESSION_SETUP request: SecurityBufferOffset at body offset 12,
  // SecurityBufferLength at 14, the blob after the 24-byte fixed part.
  // SESSION_SETUP response: SessionFlags at body offset 2.
  std::optional<uint16_t> SessionSetupBlobLength() const { return frame_.LE16(BodyOffset() + 14); }
  std::optional<size_t> SessionSetupBlobAt(size_t n) const { return FieldAt(12, 24, n); }
  std::optional<uint16_t> SessionSetupFlags() const { return frame_.LE16(BodyOffset() + 2); }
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
