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
  s.messageId = 0x0102030405060708ull;
  s.status = kNtStatusPending;
  s.flags = kSmb2FlagsAsyncCommand;
  s.body = Bytes(5, 0);
  Msg m(s);
  Smb2Header h = m.msg->Header();
  EXPECT_EQ(h.Command, 0x0011);
  EXPECT_EQ(h.MessageId, 0x0102030405060708ull);
  EXPECT_EQ(h.Status, kNtStatusPending);
  EXPECT_TRUE(h.Interim());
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

}  // namespace
}  // namespace nbl
