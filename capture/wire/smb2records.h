// The SMB2 messages the tables follow, as records with named fields: one
// reader per message kind, each given the message and returning its record
// with what could not be read (its fault). Handlers never see an offset; every
// field's offset is written here once, beside its reader.
//
// A field that lies beyond the captured bytes reads as 0 unless its reader
// says otherwise. A variable field (a path, a name, a security blob) is
// handed on only when it lies wholly inside the message and was captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "capture/wire/byteview.h"
#include "capture/wire/smb2msg.h"

namespace nbl {

// What kept a record from being read whole.
enum class ReadFault : uint8_t {
  kNone,
  kTooShort,        // the fixed part of the body is shorter than the command's
  kNotThisKind,     // another kind of the same command (a SET_INFO that is no rename)
  kOutsideMessage,  // a variable field's offset and length put it outside the message
  kNotCaptured,     // a variable field lies beyond the captured bytes
};

using FileId = std::pair<uint64_t, uint64_t>;  // persistent and volatile halves

// A UTF-16LE text of the message, whole and captured.
struct Utf16Field {
  ByteView bytes;
  size_t Units() const { return bytes.size() / 2; }
  // Into out (cap units with the terminator); the units copied.
  size_t CopyTo(U16* out, size_t cap) const { return bytes.CopyUtf16(0, bytes.size(), out, cap); }
};

// TREE_CONNECT request: PathOffset at body offset 4, PathLength at 6, the path
// after the 8-byte fixed part. Faults: kTooShort (body under 8 bytes),
// kOutsideMessage, kNotCaptured (the path; pathLength is still set).
struct TreeConnectRequestRecord {
  ReadFault fault = ReadFault::kNone;
  uint16_t pathLength = 0;
  Utf16Field path;
};
TreeConnectRequestRecord ReadTreeConnectRequest(const Smb2Message& msg);

// TREE_CONNECT response: ShareType at body offset 2 (1 disk, 2 pipe, 3 print).
// Fault: kTooShort (body under 12 bytes).
struct TreeConnectResponseRecord {
  ReadFault fault = ReadFault::kNone;
  uint8_t shareType = 0;
};
TreeConnectResponseRecord ReadTreeConnectResponse(const Smb2Message& msg);

// CREATE request: CreateOptions at body offset 40, NameOffset at 44,
// NameLength at 46, the name after the 56-byte fixed part. Faults: kTooShort
// (body under 8 bytes, or NameLength not captured), kOutsideMessage,
// kNotCaptured (the name; nameLength is still set).
struct CreateRequestRecord {
  ReadFault fault = ReadFault::kNone;
  uint16_t nameLength = 0;
  Utf16Field name;
  uint32_t createOptions = 0;
};
CreateRequestRecord ReadCreateRequest(const Smb2Message& msg);

// CREATE response: CreateAction at body offset 4, FileId at 64. Fault:
// kTooShort (body under 80 bytes: an error response); the fields that were
// captured are read whatever the fault.
struct CreateResponseRecord {
  ReadFault fault = ReadFault::kNone;
  uint32_t createAction = 0;
  FileId fileId{0, 0};
};
CreateResponseRecord ReadCreateResponse(const Smb2Message& msg);

// SET_INFO request: FileInfoClass at body offset 3, BufferOffset at 8, FileId
// at 16, the buffer after the 32-byte fixed part. deletePending is set for a
// disposition (class 13: its first byte; class 64: bit 0 of its flags) whose
// buffer lies inside the message. Fault: kTooShort (no FileInfoClass or no
// FileId captured).
inline constexpr uint8_t kFileDispositionInformation = 13;
inline constexpr uint8_t kFileEndOfFileInformation = 20;
inline constexpr uint8_t kFileDispositionInformationEx = 64;
struct SetInfoRequestRecord {
  ReadFault fault = ReadFault::kNone;
  uint8_t infoClass = 0;
  FileId fileId{0, 0};
  std::optional<bool> deletePending;
};
SetInfoRequestRecord ReadSetInfoRequest(const Smb2Message& msg);

// SET_INFO rename (FileInfoClass 10): in the buffer, FileNameLength (32 bits)
// at offset 16, the new name at 20. Faults: kNotThisKind (another class),
// kTooShort (body of 50 bytes or less, or the record's fixed part not in the
// message), kOutsideMessage, kNotCaptured (the name; the length fields are
// still set).
struct RenameRequestRecord {
  ReadFault fault = ReadFault::kNone;
  uint8_t lengthLow = 0;  // FileNameLength's first two bytes, as the traces show them
  uint8_t lengthHigh = 0;
  uint32_t nameLength = 0;
  Utf16Field name;
};
RenameRequestRecord ReadRenameRequest(const Smb2Message& msg);

// WRITE request: FileId at body offset 16. CLOSE request: FileId at 8.
// Fault: kTooShort (the FileId not captured).
struct FileIdRecord {
  ReadFault fault = ReadFault::kNone;
  FileId fileId{0, 0};
};
FileIdRecord ReadWriteRequest(const Smb2Message& msg);
FileIdRecord ReadCloseRequest(const Smb2Message& msg);

// SESSION_SETUP request: SecurityBufferOffset at body offset 12,
// SecurityBufferLength at 14, the blob after the 24-byte fixed part. Faults:
// kTooShort (body under 24 bytes, or an empty blob), kOutsideMessage,
// kNotCaptured.
struct SessionSetupRequestRecord {
  ReadFault fault = ReadFault::kNone;
  ByteView blob;
};
SessionSetupRequestRecord ReadSessionSetupRequest(const Smb2Message& msg);

// SESSION_SETUP response: SessionFlags at body offset 2, meaningful only in a
// successful answer (an error response has no such field): 0 otherwise.
struct SessionSetupResponseRecord {
  uint16_t sessionFlags = 0;
};
SessionSetupResponseRecord ReadSessionSetupResponse(const Smb2Message& msg);

}  // namespace nbl
