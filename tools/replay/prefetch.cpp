#include "tools/replay/prefetch.h"

#include <cstring>
#include <utility>

namespace nbl {

PrefetchSource::PrefetchSource(std::unique_ptr<FrameSource> inner, size_t chunkBytes, size_t chunks)
    : inner_(std::move(inner)),
      chunkBytes_(chunkBytes > 0 ? chunkBytes : 1),
      refillAt_((chunks > 1 ? chunks : 2) / 2) {
  for (size_t i = 0; i < (chunks > 1 ? chunks : 2); ++i) free_.push_back(std::make_unique<Chunk>());
}

PrefetchSource::~PrefetchSource() {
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
  c->end = 1;
  return c;
}

void PrefetchSource::Hand(std::unique_ptr<Chunk> chunk) {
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
    if (c->used + h.caplen > c->size) {
      if (!c->frames.empty()) {
        Hand(std::move(c));
        c = TakeFree();
        if (!c) return;
      }
      if (c->size < h.caplen || c->size < chunkBytes_) {
        c->size = h.caplen > chunkBytes_ ? h.caplen : chunkBytes_;
        c->bytes = std::make_unique_for_overwrite<uint8_t[]>(c->size);
      }
    }
    uint8_t* copy = c->bytes.get() + c->used;
    if (h.caplen > 0) std::memcpy(copy, data, h.caplen);
    Frame& f = c->frames.emplace_back();
    f.header = h;
    f.offset = c->used;
    PrepareFrame(ByteView(copy, h.caplen), link_, &f.prepared);
    c->used += h.caplen;
  }
}

int PrefetchSource::Next(FrameHeader* header, const uint8_t** data) {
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
  header->prepared = &f.prepared;
  *data = current_->bytes.get() + f.offset;
  return 1;
}

}  // namespace nbl
