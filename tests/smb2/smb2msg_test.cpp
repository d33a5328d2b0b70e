#include "capture/wire/smb2msg.h"

#include <gtest/gtest.h>

#include "capture/frame/commands.h"
#include "tests/support/frames.h"

namespace nbl {
namespace {

using test::Bytes;
using test::FrameSpec;

constexpr size_t kHeaderAt = 14 + 20 + 20 + 4;

// The message as the loop head hands it on: the exact captured bytes (so that
// AddressSanitizer sees any read beyond them) and the body length of the wire.
struct Msg {
  explicit Msg(const FrameSpec& frame, size_t cut = 0, uint32_t extraWire = 0)
      : bytes(test::BuildFrame(frame)) {
    uint32_t wire = static_cast<uint32_t>(bytes.size()) + extraWire;
    bytes.resize(bytes.size() - cut);
    view = ByteView(bytes.data(), bytes.size());
    msg.emplace(view, kHeaderAt, wire - static_cast<uint32_t>(kHeaderAt + 64));
  }
  Bytes bytes;
  ByteView view;
  std::optional<Smb2Message> msg;
};

TEST(Smb2Message, HeaderFields) {
  FrameSpec s;
  s.command = 0x0011;
  s.processId = 0xFEFF;
  s.treeId = 0x01020304;
  s.sessionId = 0x1122334455667788ull;
  s.body = Bytes(5, 0);
  Msg m(s);
  Smb2Header h = m.msg->Header();
  EXPECT_EQ(h.Command, 0x0011);
  EXPECT_EQ(h.ProcessId, 0xFEFFu);
  EXPECT_EQ(h.TreeId, 0x01020304u);
  EXPECT_EQ(h.SessionId, 0x1122334455667788ull);
  EXPECT_EQ(m.msg->BodyLength(), 5u);
}

TEST(Smb2Commands, TableHoldsEveryCodeWithItsNameAndRows) {
  for (uint16_t code = 0; code <= 0x0012; ++code) {
    const Smb2Command* c = FindSmb2Command(code);
    ASSERT_NE(c, nullptr) << code;
    EXPECT_EQ(c->code, code);
  }
  EXPECT_EQ(std::u16string(FindSmb2Command(0)->name), u"SMB2_NEGOTIATE");
  EXPECT_EQ(std::u16string(FindSmb2Command(0x0011)->name), u"SMB2_SET_INFO");
  EXPECT_EQ(std::u16string(FindSmb2Command(0x0012)->name), u"SMB2_OPLOCK_BREAK");
  EXPECT_EQ(FindSmb2Command(0x0013), nullptr);
  EXPECT_EQ(FindSmb2Command(0xFFFF), nullptr);
  // Only the commands that can make a row are worth a fresh session list.
  for (uint16_t code = 0; code <= 0x0012; ++code)
    EXPECT_EQ(FindSmb2Command(code)->canProduceRow, code == kSmb2TreeConnect ||
                                                        code == kSmb2TreeDisconnect ||
                                                        code == kSmb2Create || code == kSmb2SetInfo)
        << code;
}

// The text of a tracked request's variable field, or nothing when its offset
// and length put it outside the message or beyond the captured bytes.
std::optional<std::u16string> FieldText(const Msg& m, const FrameSpec& f) {
  U16 out[512] = {0};
  const Smb2Message& msg = *m.msg;
  std::optional<size_t> at;
  size_t n = 0;
  if (f.command == kSmb2SetInfo) {
    auto buffer = msg.SetInfoBufferAt(20);
    if (!buffer) return std::nullopt;
    n = *msg.RenameLengthLow(*buffer) | *msg.RenameLengthHigh(*buffer) << 8;
    at = *buffer + 20;
    if (*at + n > msg.MessageEnd()) return std::nullopt;
  } else if (f.command == kSmb2Create) {
    n = *msg.CreateNameLength();
    at = msg.CreateNameAt(n);
  } else {
    n = *msg.TreeConnectPathLength();
    at = msg.TreeConnectPathAt(n);
  }
  if (!at || !msg.Captured(*at, n)) return std::nullopt;
  msg.CopyUtf16(*at, n, out, 512);
  return std::u16string(out);
}

TEST(Smb2Message, VariableFieldsAreReadAtTheirOffsetsWithinMessageAndCapture) {
  struct Case {
    const char* name;
    FrameSpec frame;
    size_t cut;  // bytes missing from the end of the capture
    std::optional<std::u16string> want;
  };
  auto request = [](uint16_t command, test::Bytes body) {
    FrameSpec s;
    s.command = command;
    s.body = std::move(body);
    return s;
  };
  const FrameSpec tc = request(kSmb2TreeConnect, test::TreeConnectRequestBody(u"\\\\srv\\share"));
  const FrameSpec tcLong =
      request(kSmb2TreeConnect, test::TreeConnectRequestBody(u"\\\\srv\\share", 0xFFFF));
  const FrameSpec tcOdd =
      request(kSmb2TreeConnect, test::TreeConnectRequestBody(u"\\\\srv\\sh", 7));
  const FrameSpec cr = request(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt"));
  const FrameSpec crLong = request(kSmb2Create, test::CreateRequestBody(u"dir\\a.txt", 510));
  FrameSpec crPadded = cr;  // eight bytes of padding before the name, NameOffset saying so
  crPadded.body.insert(crPadded.body.begin() + 56, 8, 0xCC);
  crPadded.body[44] = 64 + 56 + 8;
  FrameSpec crInside = cr;  // NameOffset pointing into the fixed part
  crInside.body[44] = 64 + 40;
  const FrameSpec ren = request(kSmb2SetInfo, test::SetInfoRenameBody(u"new.txt"));
  FrameSpec renOutside = ren;  // BufferOffset beyond the message
  renOutside.body[8] = 0xF0;
  const Case cases[] = {
      {"tree connect path", tc, 0, u"\\\\srv\\share"},
      {"tree connect path length beyond the message", tcLong, 0, std::nullopt},
      {"tree connect path cut by the capture", tc, 4, std::nullopt},
      {"odd path length: whole units only", tcOdd, 0, u"\\\\s"},
      {"create name", cr, 0, u"dir\\a.txt"},
      {"create name at its offset after padding", crPadded, 0, u"dir\\a.txt"},
      {"create name offset inside the fixed part", crInside, 0, std::nullopt},
      {"create name length beyond the message", crLong, 0, std::nullopt},
      {"create name cut by the capture", cr, 2, std::nullopt},
      {"rename name", ren, 0, u"new.txt"},
      {"rename buffer outside the message", renOutside, 0, std::nullopt},
      {"rename name cut by the capture", ren, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg m(c.frame, c.cut);
    EXPECT_EQ(FieldText(m, c.frame), c.want);
  }
}

TEST(Smb2Message, CopyStopsAtTheBufferCapacity) {
  FrameSpec s;
  s.body = test::CreateRequestBody(std::u16string(600, u'x'), 1200);
  Msg m(s);
  U16 out[512];
  out[511] = u'#';
  EXPECT_EQ(m.msg->CopyUtf16(m.msg->BodyOffset() + 56, 1200, out, 512), 511u);
  EXPECT_EQ(out[511], 0);
}

TEST(Smb2Message, FieldsBeyondTheCaptureHaveNoValue) {
  FrameSpec s;
  s.body = Bytes(8, 0);
  Msg m(s, /*cut=*/6, /*extraWire=*/100);
  EXPECT_EQ(m.msg->BodyLength(), 108u);  // the wire says so
  EXPECT_FALSE(m.msg->TreeConnectPathLength().has_value());
  EXPECT_FALSE(m.msg->SetInfoFileInfoClass().has_value());
  EXPECT_FALSE(m.msg->CreateNameLength().has_value());
}

}  // namespace
}  // namespace nbl
