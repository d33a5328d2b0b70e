#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"

static_assert(std::endian::native == std::endian::little,
              "UTF-16 texts are handed to iconv as UTF-16LE");

namespace nbl {
namespace {

const char* NarrowName(Encoding enc) {
  return enc == Encoding::kCp932 ? "CP932" : "UTF-8";
}

bool IsHigh(U16 u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(U16 u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

Codec::Codec(Encoding enc) : enc_(enc) {
  iconv_t a = iconv_open(NarrowName(enc), "UTF-16LE");
  iconv_t b = iconv_open("UTF-16LE", NarrowName(enc));
  // iconv_open's failure value is an integer cast to a pointer: (iconv_t)-1.
  const iconv_t failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  toNarrow_ = a == failed ? nullptr : a;
  toWide_ = b == failed ? nullptr : b;
}

Codec::~Codec() {
  if (toNarrow_) iconv_close(static_cast<iconv_t>(toNarrow_));
  if (toWide_) iconv_close(static_cast<iconv_t>(toWide_));
}

namespace {

// Sixteen units to sixteen bytes when all are ASCII; false, nothing written,
// when one is not.
bool NarrowAscii16(const char16_t* in, char* out) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  const __m128i high =
      _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  return true;
#else
  char16_t any = 0;
  for (size_t k = 0; k < 16; ++k) any = static_cast<char16_t>(any | in[k]);
  if (any >= 0x80) return false;
  for (size_t k = 0; k < 16; ++k) out[k] = static_cast<char>(in[k]);
  return true;
#endif
}

}  // namespace

size_t Codec::Encode(std::u16string_view in, char* out, size_t cap, size_t* replaced,
                     bool* truncated) {
  if (replaced) *replaced = 0;
  if (truncated) *truncated = false;
  if (cap == 0) return 0;
  size_t room = cap - 1;
  char* dst = out;
  size_t i = 0;
  // Both encodings hold ASCII as it is: most names and every address and
  // number go without iconv. Sixteen units at a time while all are ASCII,
  // then four.
  while (i + 16 <= in.size() && room >= 16 && NarrowAscii16(in.data() + i, dst)) {
    dst += 16;
    i += 16;
    room -= 16;
  }
  while (i + 4 <= in.size() && room >= 4) {
    uint64_t w;
    std::memcpy(&w, in.data() + i, 8);
    if ((w & 0xFF80FF80FF80FF80ull) != 0) break;
    for (int k = 0; k < 4; ++k) *dst++ = static_cast<char>(w >> (16 * k));
    i += 4;
    room -= 4;
  }
  while (i < in.size() && in[i] < 0x80 && room > 0) {
    *dst++ = static_cast<char>(in[i++]);
    --room;
  }
  if (i < in.size() && room == 0) {
    if (truncated) *truncated = true;
    *dst = 0;
    return static_cast<size_t>(dst - out);
  }
  auto* cd = static_cast<iconv_t>(toNarrow_);
  if (cd && i < in.size()) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (i < in.size()) {
    // Hand iconv the rest of the text; it stops at the first unit it cannot take.
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data() + i));
    size_t srcLeft = (in.size() - i) * 2;
    size_t before = srcLeft;
    size_t rc = cd ? iconv(cd, &src, &srcLeft, &dst, &room) : static_cast<size_t>(-1);
    int err = cd ? errno : EILSEQ;
    i += (before - srcLeft) / 2;
    if (rc != static_cast<size_t>(-1)) break;
    if (err == E2BIG) {
      if (truncated) *truncated = true;
      break;
    }
    // EILSEQ or EINVAL: a character this encoding cannot hold, or a broken
    // surrogate. Write '?' for the whole character and go on.
    if (room == 0) {
      if (truncated) *truncated = true;
      break;
    }
    *dst++ = '?';
    --room;
    if (replaced) ++*replaced;
    i += (IsHigh(in[i]) && i + 1 < in.size() && IsLow(in[i + 1])) ? 2 : 1;
  }
  *dst = 0;
  return static_cast<size_t>(dst - out);
}

size_t Codec::Decode(std::string_view in, U16* out, size_t cap) {
  if (cap == 0) return 0;
  char* dst = reinterpret_cast<char*>(out);
  size_t room = (cap - 1) * 2;
  size_t i = 0;
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80 && room >= 2) {
    const U16 u = static_cast<unsigned char>(in[i++]);
    std::memcpy(dst, &u, 2);
    dst += 2;
    room -= 2;
  }
  auto* cd = static_cast<iconv_t>(toWide_);
  if (cd && i < in.size()) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (i < in.size()) {
    char* src = const_cast<char*>(in.data() + i);
    size_t srcLeft = in.size() - i;
    size_t before = srcLeft;
    size_t rc = cd ? iconv(cd, &src, &srcLeft, &dst, &room) : static_cast<size_t>(-1);
    int err = cd ? errno : EILSEQ;
    i += before - srcLeft;
    if (rc != static_cast<size_t>(-1) || err == E2BIG || room < 2) break;
    U16 q = u'?';
    std::memcpy(dst, &q, 2);
    dst += 2;
    room -= 2;
    ++i;
  }
  size_t units = static_cast<size_t>(dst - reinterpret_cast<char*>(out)) / 2;
  out[units] = 0;
  return units;
}

}  // namespace nbl
