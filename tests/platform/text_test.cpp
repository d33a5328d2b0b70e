// The text helpers that read several units at a time find what a unit-by-unit
// loop finds, wherever it lies within the block, and read nothing beyond.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace nbl {
namespace {

TEST(Text, TheFirstNulWhereverItLies) {
  for (size_t size = 0; size <= 13; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      // Exactly size units on the heap: the sanitizer sees any read beyond.
      std::unique_ptr<char16_t[]> units(new char16_t[size == 0 ? 1 : size]);
      for (size_t i = 0; i < size; ++i) units[i] = i == at ? u'\0' : u'\x0101';
      const std::u16string_view text(units.get(), size);
      EXPECT_EQ(U16NulOrEnd(text), at) << size << " " << at;
    }
  }
  // Units whose bytes look like a NUL to a careless test (0x0100, 0x8000).
  EXPECT_EQ(U16NulOrEnd(u"\x0100\x8000\x0001\xFFFF\x0100"), 5u);
}

TEST(Text, SameUnits) {
  EXPECT_TRUE(U16Same(u"", std::u16string_view()));
  EXPECT_TRUE(U16Same(u"\\\\srv\\a", u"\\\\srv\\a"));
  EXPECT_FALSE(U16Same(u"\\\\srv\\a", u"\\\\srv\\b"));
  EXPECT_FALSE(U16Same(u"abc", u"ab"));
  EXPECT_FALSE(U16Same(u"\x0101", u"\x0102"));
}

}  // namespace
}  // namespace nbl
