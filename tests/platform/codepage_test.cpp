#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace nbl {
namespace {

TEST(CodePage, JapaneseReachesCp932Bytes) {
  Codec c(Encoding::kCp932);
  size_t replaced = 9;
  EXPECT_EQ(c.Encode(u"バッファー内", &replaced),
            "\x83\x6f\x83\x62\x83\x74\x83\x40\x81\x5b\x93\xe0");
  EXPECT_EQ(replaced, 0u);
  EXPECT_EQ(c.Decode("\x83\x6f\x83\x62"), u"バッ");
}

TEST(CodePage, CharactersOutsideCp932BecomeQuestionMarks) {
  Codec c(Encoding::kCp932);
  struct Case {
    std::u16string in;
    std::string want;
    size_t replaced;
  } cases[] = {
      {u"a\U0001F600b", "a?b", 1},  // a surrogate pair is one character
      {std::u16string(u"x") + char16_t(0xD800) + u"y", "x?y", 1},  // lone surrogate
      {u"\u00e9t\u00e9", "?t?", 2},
  };
  for (const Case& k : cases) {
    size_t replaced = 0;
    EXPECT_EQ(c.Encode(k.in, &replaced), k.want);
    EXPECT_EQ(replaced, k.replaced);
  }
}

TEST(CodePage, EncodeNeverOverruns) {
  Codec c(Encoding::kCp932);
  char buf[6];
  buf[5] = '#';
  bool truncated = false;
  size_t n = c.Encode(u"バッファー", buf, 5, nullptr, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(n, 4u);  // two whole characters, never half of one
  EXPECT_EQ(buf[5], '#');
}

}  // namespace
}  // namespace nbl

namespace nbl {
namespace {

// ASCII goes without the converter; what follows it still goes through it,
// and the room left is honoured at every step.
TEST(CodePage, AsciiBesideJapaneseInEitherDirection) {
  Codec c(Encoding::kCp932);
  struct Case {
    std::u16string wide;
    std::string narrow;
    size_t cap;  // bytes of the narrow buffer, terminator included
    bool truncated;
  } cases[] = {
      {u"docs\\report.txt", "docs\\report.txt", 64, false},
      {u"ab\u30d0c",
       "ab\x83\x6f"
       "c",
       64, false},
      {u"\u30d0ab",
       "\x83\x6f"
       "ab",
       64, false},
      {u"abcdef", "abc", 4, true},
      {u"ab\u30d0", "ab", 4, true},  // no half character after the ASCII
      // Blocks of sixteen: a long ASCII run, a Japanese character inside a
      // block and just after one, and a cut inside the run.
      {u"0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuvwxyz", 64, false},
      {u"0123456789abcde\u30d0ghij",
       "0123456789abcde\x83\x6f"
       "ghij",
       64, false},
      {u"0123456789abcdef\u30d0", "0123456789abcdef\x83\x6f", 64, false},
      {u"0123456789abcdefghij", "0123456789abcdef", 17, true},
      {u"0123456789abcdefghij", "0123456789abcdefghi", 20, true},
  };
  for (const Case& k : cases) {
    char buf[64];
    bool truncated = !k.truncated;
    size_t n = c.Encode(k.wide, buf, k.cap, nullptr, &truncated);
    EXPECT_EQ(std::string(buf, n), k.narrow);
    EXPECT_EQ(truncated, k.truncated);
    if (!k.truncated) {
      EXPECT_EQ(c.Decode(k.narrow), k.wide);
    }
  }
}

}  // namespace
}  // namespace nbl
