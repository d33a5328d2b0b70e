// The one bounded view through which captured bytes are read. Every read is
// checked against the captured length; a read that does not fit gives no
// value, never a byte beyond the capture.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/text.h"

namespace nbl {

// The byte orders of the wire, read from bytes the caller has checked: one
// load where the machine is little-endian itself, byte by byte elsewhere.
namespace wirebytes {

template <class T>
T Little(const uint8_t* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = sizeof v; i-- > 0;) v = static_cast<T>(v << 8 | p[i]);
  }
  return v;
}
inline uint16_t Little16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint16_t Big16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace wirebytes

// A header of N bytes that were all captured: its fields are read at offsets
// the compiler checks against N, with no check at run time for each. Got
// only through ByteView::Header, which checks the N bytes once.
template <size_t N>
class FixedBytes {
 public:
  template <size_t Off>
  uint8_t U8() const {
    static_assert(Off + 1 <= N, "beyond the header");
    return p_[Off];
  }
  template <size_t Off>
  uint16_t BE16() const {
    static_assert(Off + 2 <= N, "beyond the header");
    return wirebytes::Big16(p_ + Off);
  }
  template <size_t Off>
  uint32_t BE32() const {
    static_assert(Off + 4 <= N, "beyond the header");
    return wirebytes::Big32(p_ + Off);
  }
  template <size_t Off>
  uint16_t LE16() const {
    static_assert(Off + 2 <= N, "beyond the header");
    return wirebytes::Little16(p_ + Off);
  }
  template <size_t Off>
  uint32_t LE32() const {
    static_assert(Off + 4 <= N, "beyond the header");
    return wirebytes::Little<uint32_t>(p_ + Off);
  }
  template <size_t Off>
  uint64_t LE64() const {
    static_assert(Off + 8 <= N, "beyond the header");
    return wirebytes::Little<uint64_t>(p_ + Off);
  }
  template <size_t Off, size_t Len>
  void Copy(uint8_t* out) const {
    static_assert(Off + Len <= N, "beyond the header");
    std::memcpy(out, p_ + Off, Len);
  }

 private:
  friend class ByteView;
  explicit FixedBytes(const uint8_t* p) : p_(p) {}
  const uint8_t* p_;
};

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  // The view of [off, off + n), cut to the bytes there are.
  ByteView Sub(size_t off, size_t n) const {
    if (off > size_) return ByteView();
    return ByteView(data_ + off, n < size_ - off ? n : size_ - off);
  }
  // True when [off, off + n) lies within the captured bytes.
  bool Has(size_t off, size_t n) const { return off <= size_ && n <= size_ - off; }

  // The N bytes at off, when all of them were captured.
  template <size_t N>
  std::optional<FixedBytes<N>> Header(size_t off) const {
    if (!Has(off, N)) return std::nullopt;
    return FixedBytes<N>(data_ + off);
  }

  std::optional<uint8_t> U8(size_t off) const {
    if (!Has(off, 1)) return std::nullopt;
    return data_[off];
  }
  std::optional<uint16_t> BE16(size_t off) const {
    if (!Has(off, 2)) return std::nullopt;
    return wirebytes::Big16(data_ + off);
  }
  std::optional<uint32_t> BE32(size_t off) const {
    if (!Has(off, 4)) return std::nullopt;
    return wirebytes::Big32(data_ + off);
  }
  std::optional<uint16_t> LE16(size_t off) const {
    if (!Has(off, 2)) return std::nullopt;
    return wirebytes::Little16(data_ + off);
  }
  std::optional<uint32_t> LE32(size_t off) const {
    if (!Has(off, 4)) return std::nullopt;
    return wirebytes::Little<uint32_t>(data_ + off);
  }
  std::optional<uint64_t> LE64(size_t off) const {
    if (!Has(off, 8)) return std::nullopt;
    return wirebytes::Little<uint64_t>(data_ + off);
  }
  // True when the bytes at off equal the n bytes of want.
  bool Equals(size_t off, const uint8_t* want, size_t n) const {
    if (!Has(off, n)) return false;
    for (size_t i = 0; i < n; ++i)
      if (data_[off + i] != want[i]) return false;
    return true;
  }

  // Copies UTF-16LE text of nbytes bytes from off into out (cap units with the
  // terminator), stopping at the end of the captured bytes and at cap - 1
  // units, whichever comes first. Returns the units copied.
  size_t CopyUtf16(size_t off, size_t nbytes, U16* out, size_t cap) const {
    if (cap == 0) return 0;
    size_t avail = off <= size_ ? size_ - off : 0;
    size_t bytes = nbytes < avail ? nbytes : avail;
    size_t units = bytes / 2;
    if (units > cap - 1) units = cap - 1;
    if constexpr (std::endian::native == std::endian::little) {
      if (units > 0) std::memcpy(out, data_ + off, units * 2);
    } else {
      for (size_t i = 0; i < units; ++i)
        out[i] = static_cast<U16>(data_[off + 2 * i] | data_[off + 2 * i + 1] << 8);
    }
    out[units] = 0;
    return units;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace nbl
