/*
 * Checks the SMB2 record readers against frames built by the test helpers. Each frame is captured
 * exactly, may be shortened at its end, and is wrapped in an Smb2Message whose body length comes
 * from the uncut wire size. Describe runs one reader and flattens its record into one line: a
 * fault word, then the fields, so each case compares a single string. The cases cover well-formed
 * bodies, lengths and offsets that point outside the message, captures cut short, and error
 * answers. Two further tests check the copy limit of a name buffer and a body whose wire length
 * exceeds what was captured.
 */
#include "capture/wire/smb2records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/frames.h"

namespace nbl {
namespace {

using test::Bytes;
using test::FrameSpec;

// The SMB2 header starts after 14 + 20 + 20 bytes of Ethernet, IPv4 and TCP headers, plus 4 more
// bytes.
constexpr size_t kHeaderAt = 14 + 20 + 20 + 4;

// The message as the loop head hands it on: the exact captured bytes (so that
// AddressSanitizer sees any read beyond them) and the body length of the wire.
struct Msg {
  // The wire length is taken before the cut, so a cut shortens only the captured bytes. The body
  // length is the wire length minus kHeaderAt and the 64-byte header; for example, an 8-byte body
  // with extraWire 100 gives 108.
  explicit Msg(const FrameSpec& frame, size_t cut = 0, uint32_t extraWire = 0)
      : bytes(test::BuildFrame(frame)) {
    const uint32_t wire = static_cast<uint32_t>(bytes.size()) + extraWire;
    bytes.resize(bytes.size() - cut);
    // The view is made after the resize, so it spans exactly the bytes kept; msg is built on this
    // view, which points into bytes.
    view = ByteView(bytes.data(), bytes.size());
    msg.emplace(view, kHeaderAt, wire - static_cast<uint32_t>(kHeaderAt + 64));
  }
  Bytes bytes;
  ByteView view;
  // Held in an optional so the message can be built after bytes has reached its final size.
  std::optional<Smb2Message> msg;
};

enum class Reader {
  kTreeConnectRequest,
  kTreeConnectResponse,
  kCreateRequest,
  kCreateResponse,
  kSetInfoRequest,
  kRenameRequest,
  kWriteRequest,
  kCloseRequest,
  kSessionSetupRequest,
  kSessionSetupResponse,
};

// These short words are the first word of each wanted string.
std::string FaultText(ReadFault f) {
  switch (f) {
    case ReadFault::kNone:
      return "ok";
    case ReadFault::kTooShort:
      return "short";
    case ReadFault::kNotThisKind:
      return "other";
    case ReadFault::kOutsideMessage:
      return "outside";
    case ReadFault::kNotCaptured:
      return "uncaptured";
  }
  return "?";
}

// Copies up to 600 units and stops at the terminator, keeping only each unit's low byte; this is
// enough for the ASCII names the cases use.
std::string Text(const Utf16Field& f) {
  U16 out[600];
  f.CopyTo(out, 600);
  std::string s;
  for (const U16* p = out; *p != 0; ++p) s += static_cast<char>(*p);
  return s;
}

// The record a reader gives, as one line.
std::string Describe(Reader reader, const Smb2Message& m) {
  // Prints both halves of the FileId as first/second.
  auto id = [](const FileId& f) {
    return std::to_string(f.first) + "/" + std::to_string(f.second);
  };
  switch (reader) {
    case Reader::kTreeConnectRequest: {
      const TreeConnectRequestRecord r = ReadTreeConnectRequest(m);
      return FaultText(r.fault) + " " + std::to_string(r.pathLength) + " " + Text(r.path);
    }
    case Reader::kTreeConnectResponse: {
      const TreeConnectResponseRecord r = ReadTreeConnectResponse(m);
      return FaultText(r.fault) + " type " + std::to_string(r.shareType);
    }
    case Reader::kCreateRequest: {
      const CreateRequestRecord r = ReadCreateRequest(m);
      return FaultText(r.fault) + " " + std::to_string(r.nameLength) + " " + Text(r.name) +
             " options " + std::to_string(r.createOptions);
    }
    case Reader::kCreateResponse: {
      const CreateResponseRecord r = ReadCreateResponse(m);
      return FaultText(r.fault) + " action " + std::to_string(r.createAction) + " id " +
             id(r.fileId);
    }
    case Reader::kSetInfoRequest: {
      const SetInfoRequestRecord r = ReadSetInfoRequest(m);
      return FaultText(r.fault) + " class " + std::to_string(r.infoClass) + " id " + id(r.fileId) +
             " delete " + (r.deletePending ? (*r.deletePending ? "yes" : "no") : "-");
    }
    case Reader::kRenameRequest: {
      const RenameRequestRecord r = ReadRenameRequest(m);
      return FaultText(r.fault) + " " + std::to_string(r.nameLength) + " " + Text(r.name);
    }
    case Reader::kWriteRequest:
    case Reader::kCloseRequest: {
      // Write and close requests both yield a FileIdRecord, so one line format serves both.
      const FileIdRecord r =
          reader == Reader::kWriteRequest ? ReadWriteRequest(m) : ReadCloseRequest(m);
      return FaultText(r.fault) + " id " + id(r.fileId);
    }
    case Reader::kSessionSetupRequest: {
      const SessionSetupRequestRecord r = ReadSessionSetupRequest(m);
      return FaultText(r.fault) + " blob " + std::to_string(r.blob.size());
    }
    case Reader::kSessionSetupResponse:
      // This reader reports no fault; with an error status the flags read as 0.
      return "flags " + std::to_string(ReadSessionSetupResponse(m).sessionFlags);
  }
  return "?";
}

FrameSpec Message(uint16_t command, Bytes body, uint32_t status = 0) {
  FrameSpec s;
  s.command = command;
  s.status = status;
  s.body = std::move(body);
  return s;
}

// A body of n zero bytes with a FileId (both halves id) at offset at.
Bytes WithFileId(size_t n, size_t at, uint64_t id) {
  Bytes b(n, 0);
  for (size_t half = 0; half < 2; ++half)
    for (size_t i = 0; i < 8; ++i) b[at + half * 8 + i] = static_cast<uint8_t>(id >> (8 * i));
  return b;
}

// Every reader against well-formed messages, lengths and offsets that lie, and
// captures cut short: a record, or the reason there is none.
TEST(Smb2Records, EachReaderGivesItsRecordOrWhyNot) {
  struct Case {
    const char* name;
    Reader reader;
    FrameSpec frame;
    size_t cut;  // bytes missing from the end of the capture
    std::string want;
  };
  const FrameSpec tc = Message(kSmb2TreeConnect, test::TreeConnectRequestBody(u"\\\\srv\\share"));
  FrameSpec crPadded = Message(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt"));
  // The NameOffset byte is set to 64 + 56 + 8 = 128, counted from the start of the SMB2 header,
  // just past the 8 inserted bytes.
  crPadded.body.insert(crPadded.body.begin() + 56, 8, 0xCC);  // padding, NameOffset saying so
  crPadded.body[44] = 64 + 56 + 8;
  FrameSpec crInside = Message(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt"));
  // 64 + 40 = 104 lies inside the 56-byte fixed part, which starts at 64, so the name is reported
  // as outside.
  crInside.body[44] = 64 + 40;  // NameOffset pointing into the fixed part
  FrameSpec crOptions = Message(kSmb2Create, test::CreateRequestBody(u"x"));
  // Byte 41 is the second byte of a little-endian field, so 0x10 there reads as 0x1000 = 4096.
  crOptions.body[41] = 0x10;  // FILE_DELETE_ON_CLOSE
  const FrameSpec ren = Message(kSmb2SetInfo, test::SetInfoRenameBody(u"new.txt"));
  FrameSpec renOutside = ren;  // BufferOffset beyond the message
  // Byte 8 is the low byte of the buffer offset; 0xF0 = 240 points past the message, and the
  // rename reader reports this as short.
  renOutside.body[8] = 0xF0;
  FrameSpec renHighLength =  // FileNameLength with its high half set
      Message(kSmb2SetInfo, test::SetInfoRenameBody(u"new.txt", 10, 0x0001000E));
  FrameSpec disposition = Message(kSmb2SetInfo, test::SetInfoRenameBody(u"", 13));
  disposition.body[16] = 5;  // FileId
  disposition.body[24] = 5;
  disposition.body[32] = 1;  // DeletePending
  FrameSpec dispositionEx = disposition;
  // Byte 3 sets the info class to 64, which the reader still treats as a disposition.
  dispositionEx.body[3] = 64;
  dispositionEx.body[32] = 2;  // flags without bit 0: kept
  FrameSpec dispositionOutside = disposition;
  // With the buffer out of reach, class and FileId are still read but there is no delete value.
  dispositionOutside.body[8] = 0xF0;
  const FrameSpec blob = Message(kSmb2SessionSetup, test::SessionSetupRequestBody(Bytes(40, 7)));
  // The extra argument of 200 makes the blob's offset point beyond the message.
  const FrameSpec blobLying =
      Message(kSmb2SessionSetup, test::SessionSetupRequestBody(Bytes(40, 7), 200));
  const FrameSpec noBlob = Message(kSmb2SessionSetup, test::SessionSetupRequestBody(Bytes()));

  // An odd path length of 7 yields only the 3 whole units "\\s". A create answer cut 20 bytes into
  // its FileId still reports ok, with an id of 0/0. Error answers with a 9-byte body report short.
  const Case cases[] = {
      {"tree connect path", Reader::kTreeConnectRequest, tc, 0, "ok 22 \\\\srv\\share"},
      {"tree connect path length beyond the message", Reader::kTreeConnectRequest,
       Message(kSmb2TreeConnect, test::TreeConnectRequestBody(u"\\\\srv\\share", 0xFFFF)), 0,
       "outside 65535 "},
      {"tree connect path cut by the capture", Reader::kTreeConnectRequest, tc, 4,
       "uncaptured 22 "},
      {"odd path length: whole units only", Reader::kTreeConnectRequest,
       Message(kSmb2TreeConnect, test::TreeConnectRequestBody(u"\\\\srv\\sh", 7)), 0, "ok 7 \\\\s"},
      {"tree connect body too short", Reader::kTreeConnectRequest,
       Message(kSmb2TreeConnect, Bytes(7, 0)), 0, "short 0 "},
      {"tree connect answer", Reader::kTreeConnectResponse,
       Message(kSmb2TreeConnect, test::TreeConnectResponseBody()), 0, "ok type 1"},
      {"tree connect error answer", Reader::kTreeConnectResponse,
       Message(kSmb2TreeConnect, Bytes(9, 0), 0xC00000CC), 0, "short type 0"},
      {"create name", Reader::kCreateRequest,
       Message(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt")), 0,
       "ok 18 dir\\a.txt options 0"},
      {"create name at its offset after padding", Reader::kCreateRequest, crPadded, 0,
       "ok 18 dir\\a.txt options 0"},
      {"create options", Reader::kCreateRequest, crOptions, 0, "ok 2 x options 4096"},
      {"create name offset inside the fixed part", Reader::kCreateRequest, crInside, 0,
       "outside 18  options 0"},
      {"create name length beyond the message", Reader::kCreateRequest,
       Message(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt", 510)), 0,
       "outside 510  options 0"},
      {"create name cut by the capture", Reader::kCreateRequest,
       Message(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt")), 2, "uncaptured 18  options 0"},
      {"create body without NameLength", Reader::kCreateRequest, Message(kSmb2Create, Bytes(40, 0)),
       0, "short 0  options 0"},
      {"create answer", Reader::kCreateResponse,
       Message(kSmb2Create, test::CreateResponseBody(2, 0x77)), 0, "ok action 2 id 119/119"},
      {"create error answer", Reader::kCreateResponse,
       Message(kSmb2Create, Bytes(9, 0), 0xC0000034), 0, "short action 0 id 0/0"},
      {"create answer cut in its FileId", Reader::kCreateResponse,
       Message(kSmb2Create, test::CreateResponseBody(3, 0x77)), 20, "ok action 3 id 0/0"},
      {"rename name", Reader::kRenameRequest, ren, 0, "ok 14 new.txt"},
      {"rename buffer outside the message", Reader::kRenameRequest, renOutside, 0, "short 0 "},
      {"rename name cut by the capture", Reader::kRenameRequest, ren, 3, "uncaptured 14 "},
      {"rename length with its high half set", Reader::kRenameRequest, renHighLength, 0,
       "outside 65550 "},
      {"a disposition is no rename", Reader::kRenameRequest, disposition, 0, "other 0 "},
      {"set info rename", Reader::kSetInfoRequest, ren, 0, "ok class 10 id 0/0 delete -"},
      {"delete pending", Reader::kSetInfoRequest, disposition, 0, "ok class 13 id 5/5 delete yes"},
      {"disposition flags without delete", Reader::kSetInfoRequest, dispositionEx, 0,
       "ok class 64 id 5/5 delete no"},
      {"disposition buffer outside the message", Reader::kSetInfoRequest, dispositionOutside, 0,
       "ok class 13 id 5/5 delete -"},
      {"set info without its FileId", Reader::kSetInfoRequest, Message(kSmb2SetInfo, Bytes(20, 0)),
       0, "short class 0 id 0/0 delete -"},
      {"write", Reader::kWriteRequest, Message(9, WithFileId(48, 16, 42)), 0, "ok id 42/42"},
      {"write cut in its FileId", Reader::kWriteRequest, Message(9, WithFileId(48, 16, 42)), 20,
       "short id 0/0"},
      {"close", Reader::kCloseRequest, Message(6, WithFileId(24, 8, 9)), 0, "ok id 9/9"},
      {"session setup blob", Reader::kSessionSetupRequest, blob, 0, "ok blob 40"},
      {"session setup blob offset beyond the message", Reader::kSessionSetupRequest, blobLying, 0,
       "outside blob 0"},
      {"session setup blob cut by the capture", Reader::kSessionSetupRequest, blob, 1,
       "uncaptured blob 0"},
      {"session setup without a blob", Reader::kSessionSetupRequest, noBlob, 0, "short blob 0"},
      {"session flags", Reader::kSessionSetupResponse,
       Message(kSmb2SessionSetup, test::SessionSetupResponseBody(kSessionFlagIsGuest)), 0,
       "flags 1"},
      {"no flags in an error answer", Reader::kSessionSetupResponse,
       Message(kSmb2SessionSetup, test::SessionSetupResponseBody(kSessionFlagIsGuest),
               kNtStatusMoreProcessingRequired),
       0, "flags 0"},
  };
  // Each case builds its own Msg, so the capture cut applies only to that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg m(c.frame, c.cut);
    EXPECT_EQ(Describe(c.reader, *m.msg), c.want);
  }
}

// A 600-unit name does not fit 512 units. CopyTo writes 511 units and a terminator in the last
// slot, and the preset '#' shows that slot was overwritten.
TEST(Smb2Records, CopyStopsAtTheBufferCapacity) {
  Msg m(Message(kSmb2Create, test::CreateRequestBody(std::u16string(600, u'x'))));
  const CreateRequestRecord r = ReadCreateRequest(*m.msg);
  ASSERT_EQ(r.fault, ReadFault::kNone);
  U16 out[512];
  out[511] = u'#';
  EXPECT_EQ(r.name.CopyTo(out, 512), 511u);
  EXPECT_EQ(out[511], 0);
}

// A body the wire says is long but the capture cut: nothing is read beyond it.
TEST(Smb2Records, FieldsBeyondTheCaptureHaveNoValue) {
  // Only 2 of the 8 body bytes are captured while the wire claims 108, so every fixed field lies
  // beyond the capture; readers give short or zero values instead of reading past the bytes.
  Msg m(Message(0, Bytes(8, 0)), /*cut=*/6, /*extraWire=*/100);
  EXPECT_EQ(m.msg->BodyLength(), 108u);  // the wire says so
  EXPECT_EQ(ReadTreeConnectRequest(*m.msg).pathLength, 0);
  EXPECT_EQ(ReadCreateRequest(*m.msg).fault, ReadFault::kTooShort);
  EXPECT_EQ(ReadSetInfoRequest(*m.msg).fault, ReadFault::kTooShort);
  EXPECT_EQ(ReadRenameRequest(*m.msg).fault, ReadFault::kTooShort);
}

}  // namespace
}  // namespace nbl
