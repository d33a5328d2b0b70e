// The free entries of a fixed table, lowest index first, as one bit each:
// a table of 40,960 entries costs 5 KiB, not 40,960 tree nodes to build at
// start and to free at the end.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace nbl {

class LowestFree {
 public:
  // Every index in [0, count) free.
  void Reset(int32_t count) {
    count_ = count > 0 ? count : 0;
    words_.assign((static_cast<size_t>(count_) + 63) / 64, ~uint64_t{0});
    if (count_ % 64 != 0) words_.back() = (uint64_t{1} << (count_ % 64)) - 1;
    first_ = 0;
  }
  void Insert(int32_t i) {
    if (i < 0 || i >= count_) return;
    uint64_t& w = words_[static_cast<size_t>(i) / 64];
    const uint64_t bit = uint64_t{1} << (i % 64);
    w |= bit;
    if (static_cast<size_t>(i) / 64 < first_) first_ = static_cast<size_t>(i) / 64;
  }
  void Erase(int32_t i) {
    if (i < 0 || i >= count_) return;
    uint64_t& w = words_[static_cast<size_t>(i) / 64];
    w &= ~(uint64_t{1} << (i % 64));
  }
  // The lowest free index; -1 when none is.
  int32_t Lowest() {
    while (first_ < words_.size() && words_[first_] == 0) ++first_;
    if (first_ == words_.size()) return -1;
    return static_cast<int32_t>(first_ * 64 +
                                static_cast<size_t>(std::countr_zero(words_[first_])));
  }

 private:
  std::vector<uint64_t> words_;
  size_t first_ = 0;  // no word before it holds a free bit
  int32_t count_ = 0;
};

}  // namespace nbl
