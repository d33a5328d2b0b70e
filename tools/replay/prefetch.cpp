#include "tools/replay/prefetch.h"

#include <cstring>
#include <utility>

namespace nbl {

PrefetchSource::PrefetchSource(std::unique_ptr<FrameSource> inner, FramingAhead* ahead,
                               size_t chunkBytes, size_t chunks)
    : inner_(std::move(inner)),
      ahead_(ahead),
      chunkBytes_(chunkBytes > 0 ? chunkBytes : 1),
      refillAt_((chunks > 1 ? chunks : 2) / 2) {
  for (size_t i = 0; i < (chunks > 1 ? chunks : 2); ++i) free_.push_back(std::make_unique<Chunk>());
}

PrefetchSource::~PrefetchSource() {
  StopReading();
}

void PrefetchSource::StopReading() {
  stopped_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  freed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

int PrefetchSource::SetFilter(const char* filter, uint32_t netmask) {
  return reader_.joinable() ? -2 : inner_->SetFilter(filter, netmask);
}

std::string PrefetchSource::Error() {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

std::unique_ptr<PrefetchSource::Chunk> PrefetchSource::TakeFree() {
  std::unique_lock<std::mutex> lock(mu_);
  if (free_.empty()) {
    // Woken once half the chunks are free again rather than for each one:
    // a wake-up is a system call on each side.
    readerWaits_ = true;
    freed_.wait(lock, [this] { return stop_ || free_.size() >= refillAt_; });
    readerWaits_ = false;
  }
  if (stop_) return nullptr;
  std::unique_ptr<Chunk> c = std::move(free_.back());
  free_.pop_back();
  c->used = 0;
  c->frames.clear();
  c->framed.Clear();
  c->end = 1;
  return c;
}

void PrefetchSource::Hand(std::unique_ptr<Chunk> chunk) {
  // The recording is complete: its PDUs and each frame's events get their places.
  chunk->framed.Bind();
  for (Frame& f : chunk->frames)
    f.prepared.events = chunk->framed.events.data() + f.prepared.firstEvent;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ready_.push_back(std::move(chunk));
  }
  filled_.notify_one();
}

void PrefetchSource::Read() {
  std::unique_ptr<Chunk> c = TakeFree();
  while (c) {
    FrameHeader h;
    const uint8_t* data = nullptr;
    const int rc = inner_->Next(&h, &data);
    if (rc == 0) continue;  // a file has no read time-out; read on
    if (rc != 1) {
      if (rc == -1) {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = inner_->Error();
      }
      c->end = rc;
      Hand(std::move(c));
      return;
    }
    // Taken through the wire stage here, a frame's bytes are not needed
    // again: only its PDUs' bytes are kept, in the recording. Else the frame
    // is copied. A chunk is handed over when what it holds fills it.
    const uint32_t kept = ahead_ != nullptr ? 0 : h.caplen;
    if (c->used + kept > c->size || Held(*c) >= chunkBytes_) {
      if (!c->frames.empty()) {
        Hand(std::move(c));
        c = TakeFree();
        if (!c) return;
      }
      if (kept > 0 && (c->size < kept || c->size < chunkBytes_)) {
        c->size = kept > chunkBytes_ ? kept : chunkBytes_;
        c->bytes = std::make_unique_for_overwrite<uint8_t[]>(c->size);
      }
    }
    Frame& f = c->frames.emplace_back();
    f.header = h;
    f.offset = c->used;
    if (ahead_ != nullptr)
      ahead_->Frame(ByteView(data, h.caplen), link_, h.sec, h.usec, c->framed, &f.prepared);
    else if (kept > 0)
      std::memcpy(c->bytes.get() + c->used, data, kept);
    c->used += kept;
  }
}

size_t PrefetchSource::Held(const Chunk& c) {
  return c.frames.size() * sizeof(Frame) + c.framed.events.size() * sizeof(FramedEvent) +
         c.framed.arena.size();
}

int PrefetchSource::Next(FrameHeader* header, const uint8_t** data) {
  if (stopped_) return -2;  // reading has ended for good
  if (!reader_.joinable()) {
    link_ = inner_->Datalink();
    reader_ = std::thread([this] { Read(); });
  }
  while (!current_ || next_ >= current_->frames.size()) {
    if (current_ && current_->end != 1) return current_->end;  // the end stays the end
    std::unique_lock<std::mutex> lock(mu_);
    if (current_) {
      free_.push_back(std::move(current_));
      if (readerWaits_ && free_.size() >= refillAt_) freed_.notify_one();
    }
    filled_.wait(lock, [this] { return !ready_.empty(); });
    current_ = std::move(ready_.front());
    ready_.pop_front();
    next_ = 0;
  }
  const Frame& f = current_->frames[next_++];
  *header = f.header;
  header->prepared = ahead_ != nullptr ? &f.prepared : nullptr;
  *data = ahead_ != nullptr ? nullptr : current_->bytes.get() + f.offset;
  return 1;
}

}  // namespace nbl
