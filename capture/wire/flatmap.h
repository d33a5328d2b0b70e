// A hash table for the tables looked up for every message (opens by
// MessageId and FileId, changes and rows waiting for their answers, trees in
// use): one array of slots, probed in order, instead of a node allocated and
// freed for every request, and a look-up that is a slot or two rather than a
// walk down a tree. Its owners bound how many entries it holds.
//
// The slot is chosen from the key's hash mixed with a seed of this table's
// own, so that keys a client picks (MessageIds, FileIds) cannot be aimed at
// one run of slots. Nothing outside sees the order of the slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nbl {

template <class K, class V, class Hash>
class FlatMap {
 public:
  FlatMap() : seed_(NewSeed(this)) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  V* Find(const K& key) {
    if (size_ == 0) return nullptr;
    for (size_t i = Home(key);; i = Next(i)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const V* Find(const K& key) const { return const_cast<FlatMap*>(this)->Find(key); }

  // Inserts the key, or gives the value it has; the value is the caller's to set.
  V& operator[](const K& key) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(key);
    for (; slots_[i].used; i = Next(i))
      if (slots_[i].key == key) return slots_[i].value;
    slots_[i] = Slot{key, V{}, true};
    ++size_;
    return slots_[i].value;
  }

  bool Erase(const K& key) {
    if (size_ == 0) return false;
    size_t i = Home(key);
    for (; slots_[i].used; i = Next(i))
      if (slots_[i].key == key) break;
    if (!slots_[i].used) return false;
    // Later slots of the run move back into the hole where their own home
    // allows it, so that a search never stops early at a hole.
    for (size_t j = Next(i);; j = Next(j)) {
      if (!slots_[j].used) break;
      const size_t home = Home(slots_[j].key);
      // Whether home lies cyclically in (i, j]: then the slot stays.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    slots_[i].used = false;
    --size_;
    return true;
  }

  void clear() {
    for (Slot& s : slots_) s.used = false;
    size_ = 0;
  }

 private:
  struct Slot {
    K key{};
    V value{};
    bool used = false;
  };

  // The table's own address: address-space layout randomisation makes it
  // differ from run to run, and a run without it (as the fuzz targets' replay
  // check makes) keeps it, so that what a run does depends on its input alone.
  static uint64_t NewSeed(const void* self) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self)) * 0x9E3779B97F4A7C15ull;
  }
  size_t Home(const K& key) const {
    // The finisher of MurmurHash3: every bit of the hash and the seed moves the slot.
    uint64_t h = static_cast<uint64_t>(Hash{}(key)) ^ seed_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h) & (slots_.size() - 1);
  }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (Slot& s : old)
      if (s.used) (*this)[s.key] = std::move(s.value);
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  size_t size_ = 0;
  uint64_t seed_;
};

}  // namespace nbl
