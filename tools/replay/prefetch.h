// A capture file read ahead on a thread of its own: the library's reading
// (the kernel's copy of the file and the record parsing) runs beside the
// frame handling instead of before each frame. Frames are copied into
// chunks; a bounded number of chunks is in flight, so memory stays flat on
// any size of file, and the reader waits (never drops) when the handling is
// behind. Frames come out in file order, unchanged; with a FramingAhead, each
// comes with its wire stage (headers, reassembly, framer) run ahead on the
// reading thread (FrameHeader::prepared).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/wire/ahead.h"
#include "platform/capture.h"

namespace nbl {

class PrefetchSource : public FrameSource {
 public:
  // chunkBytes: the frames a chunk holds at least (a larger frame gets a
  // chunk of its own size); chunks: how many may be filled ahead. ahead:
  // the wire stage to run on each frame, or null; only the reading thread
  // uses it, from the first Next until the end (or StopReading).
  explicit PrefetchSource(std::unique_ptr<FrameSource> inner, FramingAhead* ahead = nullptr,
                          size_t chunkBytes = size_t{256} << 10, size_t chunks = 8);
  ~PrefetchSource() override;
  PrefetchSource(const PrefetchSource&) = delete;
  PrefetchSource& operator=(const PrefetchSource&) = delete;

  // The frame stays valid until the next call, as with the library. With a
  // FramingAhead, its bytes are not kept (data is null): what the handling
  // needs of them is in header->prepared.
  int Next(FrameHeader* header, const uint8_t** data) override;
  std::string Error() override;
  int Datalink() override { return inner_->Datalink(); }
  // Only before the first frame: the reader starts with the first Next.
  int SetFilter(const char* filter, uint32_t netmask) override;
  long long Dropped() override { return -1; }
  bool IsLive() const override { return false; }
  // Ends the reading thread; frames read ahead and not yet handed over are
  // left, and Next gives the end (-2) from then on. Afterwards the wire
  // stage is the caller's again.
  void StopReading() override;

 private:
  struct Frame {
    FrameHeader header;
    size_t offset;  // into Chunk::bytes
    PreparedFrame prepared;
  };
  // A chunk's own fields change with every frame the reader adds: they get
  // cache lines of their own (see FramingAhead).
  struct alignas(64) Chunk {
    // Not zero-filled: every byte handed out was copied in first, and a
    // page is touched only when a frame reaches it.
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    size_t used = 0;
    std::vector<Frame> frames;
    FramedRecording framed;  // the frames' events and their PDUs' bytes
    int end = 1;  // 1: more follows; else the inner source's last code (0 never ends a chunk)
  };

  void Read();
  // What a chunk holds besides the frames' bytes: frames, events, PDU bytes.
  static size_t Held(const Chunk& c);
  std::unique_ptr<Chunk> TakeFree();
  void Hand(std::unique_ptr<Chunk> chunk);

  std::unique_ptr<FrameSource> inner_;
  FramingAhead* ahead_;
  const size_t chunkBytes_;
  const size_t refillAt_;  // free chunks that wake a waiting reader
  int link_ = 0;           // the capture's link type, for decoding ahead
  std::thread reader_;     // started by the first Next

  std::mutex mu_;
  std::condition_variable filled_;  // a chunk is ready, or the reader ended
  std::condition_variable freed_;   // a chunk came back, or the reader must stop
  std::deque<std::unique_ptr<Chunk>> ready_;
  std::vector<std::unique_ptr<Chunk>> free_;
  bool stop_ = false;
  bool readerWaits_ = false;  // for a free chunk
  std::string error_;         // the inner source's text when it failed

  // The handler's own, on a line apart from what the reader writes.
  alignas(64) std::unique_ptr<Chunk> current_;  // the handler's chunk
  size_t next_ = 0;                             // its next frame
  bool stopped_ = false;                        // StopReading was called: the end
};

}  // namespace nbl
