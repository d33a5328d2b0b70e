// The open-addressing table behind the per-message tables: against the
// standard map as a model, through inserts, overwrites and erases that leave
// holes in runs of slots, with a hash that sends every key to one slot too.
#include "capture/wire/flatmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

namespace nbl {
namespace {

struct Plain {
  size_t operator()(uint64_t k) const { return static_cast<size_t>(k); }
};
struct AllAlike {  // every key in one run: each erase moves the run back
  size_t operator()(uint64_t) const { return 7; }
};

template <class Hash>
void AgreesWithTheModel(uint64_t keys, int steps) {
  FlatMap<uint64_t, uint64_t, Hash> table;
  std::unordered_map<uint64_t, uint64_t> model;
  std::mt19937_64 random(12345);
  for (int step = 0; step < steps; ++step) {
    const uint64_t key = random() % keys;
    switch (random() % 3) {
      case 0:
        table[key] = static_cast<uint64_t>(step);
        model[key] = static_cast<uint64_t>(step);
        break;
      case 1:
        EXPECT_EQ(table.Erase(key), model.erase(key) == 1) << step;
        break;
      default:
        break;
    }
    ASSERT_EQ(table.size(), model.size()) << step;
    // Every key the model holds is found with its value, and no other.
    for (uint64_t k = 0; k < keys; ++k) {
      const uint64_t* got = table.Find(k);
      auto want = model.find(k);
      ASSERT_EQ(got != nullptr, want != model.end()) << "step " << step << " key " << k;
      if (got != nullptr) {
        ASSERT_EQ(*got, want->second);
      }
    }
  }
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Find(0), nullptr);
}

TEST(FlatMap, AgreesWithTheStandardMap) {
  AgreesWithTheModel<Plain>(200, 3000);
}

TEST(FlatMap, OneRunOfSlotsForEveryKey) {
  AgreesWithTheModel<AllAlike>(40, 2000);
}

TEST(FlatMap, GrowsPastManyEntries) {
  FlatMap<uint64_t, uint64_t, Plain> table;
  for (uint64_t k = 0; k < 100000; ++k) table[k * 4096] = k;
  EXPECT_EQ(table.size(), 100000u);
  for (uint64_t k = 0; k < 100000; k += 997) ASSERT_EQ(*table.Find(k * 4096), k);
  for (uint64_t k = 0; k < 100000; ++k) ASSERT_TRUE(table.Erase(k * 4096));
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace nbl
