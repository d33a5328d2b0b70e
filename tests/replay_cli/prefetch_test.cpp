/*
 * Checks PrefetchSource against a scripted FrameSource. Every frame must come out in order with
 * the header and bytes the source gave, followed by the source's end code on every later call, and
 * by the source's error text after a read error. Each scripted frame's header fields and bytes are
 * built from its index, so a frame copied to the wrong place or torn across chunks shows up as a
 * wrong byte or field. Two more tests check that destroying the prefetcher, or calling
 * StopReading, returns while thousands of frames are still unread.
 */
#include "tools/replay/prefetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nbl {
namespace {

// Frames of given lengths, each byte naming its frame, then an end code.
class ScriptedFrames : public FrameSource {
 public:
  ScriptedFrames(std::vector<uint32_t> lengths, int end)
      : lengths_(std::move(lengths)), end_(end) {}
  // Once every length is used, Next returns the end code on this call and on every later one.
  int Next(FrameHeader* h, const uint8_t** data) override {
    if (i_ >= lengths_.size()) return end_;
    // The bytes are refilled in place, so the pointer handed out is good only until the next call,
    // and the prefetcher must copy each frame first. The byte value is cast down, so frame 255
    // gets 0; sec and usec still tell frames apart.
    bytes_.assign(lengths_[i_], static_cast<uint8_t>(i_ + 1));
    h->sec = static_cast<int64_t>(i_);
    h->usec = static_cast<int32_t>(i_ * 10);
    h->caplen = lengths_[i_];
    // An example: frame 2 of length 40 gives sec 2, usec 20, caplen 40, len 47, and 40 bytes of 3.
    h->len = lengths_[i_] + 7;
    *data = bytes_.data();
    ++i_;
    return 1;
  }
  // This text is checked only in the case that ends with -1.
  std::string Error() override { return "disk gone"; }
  // The rest give fixed answers: Ethernet framing, 0 from SetFilter whatever it is given, and a
  // source that is not live.
  int Datalink() override { return kLinkEthernet; }
  int SetFilter(const char*, uint32_t) override { return 0; }
  bool IsLive() const override { return false; }

 private:
  std::vector<uint32_t> lengths_;
  int end_;
  size_t i_ = 0;
  std::vector<uint8_t> bytes_;
};

struct PrefetchCase {
  const char* what;
  std::vector<uint32_t> lengths;
  // The code the source returns after its last frame: -2 in the plain cases and -1 in the
  // read-error case.
  int end;
  size_t chunkBytes;
};

class Prefetch : public ::testing::TestWithParam<PrefetchCase> {};

TEST_P(Prefetch, HandsOverEveryFrameUnchangedThenTheEnd) {
  const PrefetchCase& c = GetParam();
  // chunkBytes ranges from 16 to 128. In one case frames of 300 and 700 bytes exceed it, and the
  // loop below still expects each one whole.
  PrefetchSource src(std::make_unique<ScriptedFrames>(c.lengths, c.end), nullptr, c.chunkBytes, 2);
  FrameHeader h;
  const uint8_t* data = nullptr;
  for (size_t i = 0; i < c.lengths.size(); ++i) {
    ASSERT_EQ(src.Next(&h, &data), 1) << c.what << " frame " << i;
    EXPECT_EQ(h.sec, static_cast<int64_t>(i));
    EXPECT_EQ(h.usec, static_cast<int32_t>(i * 10));
    EXPECT_EQ(h.caplen, c.lengths[i]);
    EXPECT_EQ(h.len, c.lengths[i] + 7);
    for (uint32_t b = 0; b < h.caplen; ++b)
      ASSERT_EQ(data[b], static_cast<uint8_t>(i + 1)) << c.what << " frame " << i << " byte " << b;
  }
  EXPECT_EQ(src.Next(&h, &data), c.end) << c.what;
  EXPECT_EQ(src.Next(&h, &data), c.end) << c.what << ": the end stays the end";
  if (c.end == -1) {
    EXPECT_EQ(src.Error(), "disk gone");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Prefetch,
    ::testing::Values(PrefetchCase{"empty file", {}, -2, 64},
                      PrefetchCase{"many chunks, more than are in flight",
                                   std::vector<uint32_t>(1000, 60), -2, 128},
                      PrefetchCase{"a frame larger than a chunk", {10, 300, 10, 700, 5}, -2, 64},
                      PrefetchCase{"frames of no bytes", {0, 0, 20, 0}, -2, 16},
                      PrefetchCase{"a read error after frames", {40, 40, 40}, -1, 64}));

// 10000 frames of 100 bytes against 256-byte chunks leave most of the file unread after the first
// frame.
TEST(PrefetchStop, EndsWhileTheReaderWaitsForRoom) {
  // The handler leaves after one frame; the reader is blocked on full chunks.
  auto src = std::make_unique<PrefetchSource>(
      std::make_unique<ScriptedFrames>(std::vector<uint32_t>(10000, 100), -2), nullptr, 256, 2);
  FrameHeader h;
  const uint8_t* data = nullptr;
  ASSERT_EQ(src->Next(&h, &data), 1);
  src.reset();  // must return, not hang
}

TEST(PrefetchStop, ReadingStoppedGivesTheEnd) {
  PrefetchSource src(std::make_unique<ScriptedFrames>(std::vector<uint32_t>(10000, 100), -2),
                     nullptr, 256, 2);
  FrameHeader h;
  const uint8_t* data = nullptr;
  ASSERT_EQ(src.Next(&h, &data), 1);
  src.StopReading();  // must return, not hang
  // The source's own end code is also -2, so this also holds when the stop cuts 9999 frames short.
  EXPECT_EQ(src.Next(&h, &data), -2);
  EXPECT_EQ(src.Next(&h, &data), -2);
}

}  // namespace
}  // namespace nbl
