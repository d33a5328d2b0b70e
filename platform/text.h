// UTF-16 text helpers. Records keep their texts as fixed arrays of UTF-16 units
// with a terminator (the layout the SMB2 wire uses), on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nbl {

using U16 = char16_t;

// Length of a terminated UTF-16 text, never reading past cap units.
inline size_t U16Len(const U16* s, size_t cap = SIZE_MAX) {
  size_t n = 0;
  while (n < cap && s[n] != 0) ++n;
  return n;
}

// Copies at most cap-1 units and always terminates; returns the units copied.
inline size_t U16Copy(U16* dst, size_t cap, std::u16string_view src) {
  if (cap == 0) return 0;
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  if (n > 0) std::memmove(dst, src.data(), n * sizeof(U16));  // a view of dst itself may come
  dst[n] = 0;
  return n;
}

inline std::u16string_view U16View(const U16* s, size_t cap = SIZE_MAX) {
  return std::u16string_view(s, U16Len(s, cap));
}

// Copies a terminated text into dst (cap units with the terminator), cut at
// cap - 1 units: U16Copy(dst, cap, U16View(src, cap)) in one pass.
inline size_t U16CopyText(U16* dst, const U16* src, size_t cap) {
  if (cap == 0) return 0;
  size_t n = 0;
  for (; n + 1 < cap && src[n] != 0; ++n) dst[n] = src[n];
  dst[n] = 0;
  return n;
}

// Where a text's first NUL is, or its size when it has none: four units at
// a time (rows measure several texts each), never beyond the text.
inline size_t U16NulOrEnd(std::u16string_view s) {
  size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    if (((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) != 0) break;
  }
  for (; i < s.size(); ++i)
    if (s[i] == 0) return i;
  return s.size();
}

// The same units: one memory comparison (the library compares UTF-16 unit by unit).
inline bool U16Same(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 2 * a.size()) == 0);
}

// Sets a reused string to a text, without the copy when it holds it already:
// the rows of one connection repeat most of their texts.
inline void U16Set(std::u16string& to, std::u16string_view from) {
  if (!U16Same(to, from)) to.assign(from);
}

// Equal but for the case of ASCII letters: user, share and pipe names, as
// Windows and Samba compare them.
inline bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + (u'a' - u'A') : a[i];
    const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + (u'a' - u'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

// ASCII-only widening; for literal-like texts (digits, addresses, names).
inline std::u16string AsciiToU16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char c : s) out.push_back(static_cast<U16>(static_cast<unsigned char>(c)));
  return out;
}

// Replaces every control character (below 0x20, and 0x7F) by '?', so that a
// name taken from the network or the server cannot break a CSV row in two.
inline void U16ReplaceControls(U16* s, size_t cap) {
  for (size_t i = 0; i < cap && s[i] != 0; ++i)
    if (s[i] < 0x20 || s[i] == 0x7F) s[i] = u'?';
}
// The same over a whole string, a NUL within it included.
inline void U16ReplaceControls(std::u16string& s) {
  // Every unit written, so that the compiler handles several at a time: every
  // row's names pass here.
  for (char16_t& c : s) c = c < 0x20 || c == 0x7F ? u'?' : c;
}

}  // namespace nbl
