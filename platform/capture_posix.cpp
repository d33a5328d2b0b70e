#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/capture.h"

namespace nbl {
namespace {

class PcapSource : public FrameSource {
 public:
  // timeoutMs >= 0: a live adapter read without blocking, so that a quiet
  // network gives "no frame" after exactly the read time-out.
  // buffer: the file's read buffer, freed once the library has closed the file.
  PcapSource(pcap_t* p, bool live, int timeoutMs = -1, std::unique_ptr<char[]> buffer = nullptr)
      : p_(p),
        live_(live),
        timeoutMs_(timeoutMs),
        fd_(timeoutMs >= 0 ? pcap_get_selectable_fd(p) : -1),
        buffer_(std::move(buffer)) {}
  ~PcapSource() override { pcap_close(p_); }

  int Next(FrameHeader* header, const uint8_t** data) override {
    struct pcap_pkthdr* h = nullptr;
    const u_char* d = nullptr;
    int rc = pcap_next_ex(p_, &h, &d);
    if (rc == 0 && fd_ >= 0) {
      struct pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, timeoutMs_) > 0) rc = pcap_next_ex(p_, &h, &d);
    }
    if (rc == 1) {
      header->sec = static_cast<int64_t>(h->ts.tv_sec);
      header->usec = static_cast<int32_t>(h->ts.tv_usec);
      header->caplen = h->caplen;
      header->len = h->len;
      *data = d;
    }
    return rc;
  }
  std::string Error() override { return pcap_geterr(p_); }
  int Datalink() override { return pcap_datalink(p_); }
  int SetFilter(const char* filter, uint32_t netmask) override {
    struct bpf_program prog;
    if (pcap_compile(p_, &prog, filter, 1, netmask) < 0) return -1;
    int rc = pcap_setfilter(p_, &prog);
    pcap_freecode(&prog);
    return rc < 0 ? -2 : 0;
  }
  long long Dropped() override {
    struct pcap_stat st;
    if (!live_ || pcap_stats(p_, &st) != 0) return -1;
    // ps_drop: frames the kernel had no room for in this handle's buffer.
    // (ps_ifdrop counts the interface's own drops, unrelated to the capture.)
    return static_cast<long long>(st.ps_drop);
  }
  bool IsLive() const override { return live_; }

 private:
  pcap_t* p_;
  bool live_;
  int timeoutMs_;
  int fd_;
  std::unique_ptr<char[]> buffer_;
};

void CopyIPv4(const struct sockaddr* sa, uint8_t* out) {
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
  std::memcpy(out, &in->sin_addr.s_addr, 4);
}

class LibPcap : public CaptureSystem {
 public:
  bool ListDevices(std::vector<CaptureDevice>* out, char* err) override {
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, err) == -1) return false;
    for (pcap_if_t* d = all; d != nullptr; d = d->next) {
      CaptureDevice dev;
      dev.name = d->name ? d->name : "";
      // Linux adapters rarely carry a description; the name stands in for it
      // so that their addresses are listed and selectable.
      dev.hasDescription = true;
      dev.description = d->description ? d->description : dev.name;
      for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
        if (a->addr == nullptr) continue;
        CaptureAddress ca;
        if (a->addr->sa_family == AF_INET) {
          ca.family = kFamilyInet;
          CopyIPv4(a->addr, ca.addr);
          if (a->netmask != nullptr && a->netmask->sa_family == AF_INET) {
            ca.hasNetmask = true;
            CopyIPv4(a->netmask, ca.netmask);
          }
        } else if (a->addr->sa_family == AF_INET6) {
          ca.family = kFamilyInet6;
          const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(a->addr);
          std::memcpy(ca.addr, &in6->sin6_addr, 16);
        }
        dev.addresses.push_back(ca);
      }
      out->push_back(std::move(dev));
    }
    pcap_freealldevs(all);
    return true;
  }

  std::unique_ptr<FrameSource> OpenLive(const char* name, int snaplen, int promisc, int timeoutMs,
                                        int ringBytes, char* err) override {
    // pcap_open_live, tuned for a program that must see every frame of a
    // busy server within a little of its arrival. Linux hands frames over in
    // blocks: a block packs frames as long as they are, so the ring holds
    // thousands of small SMB2 frames, where immediate mode gives each frame a
    // slot of the snap length (128 KiB for 64 KiB) and a 16 MiB ring held
    // only 128 of them. A block that does not fill is handed over after
    // kBlockTimeoutMs, whatever the settings' read time-out (1 s by default),
    // so that rows are not held back; the read time-out proper is kept by Next.
    constexpr int kBlockTimeoutMs = 10;
    pcap_t* p = pcap_create(name, err);
    if (p == nullptr) return nullptr;
    int rc = pcap_set_snaplen(p, snaplen);
    if (rc == 0) rc = pcap_set_promisc(p, promisc);
    if (rc == 0)
      rc = pcap_set_timeout(
          p, timeoutMs > 0 && timeoutMs < kBlockTimeoutMs ? timeoutMs : kBlockTimeoutMs);
    // 16 MiB unless the settings say otherwise.
    if (rc == 0) rc = pcap_set_buffer_size(p, ringBytes > 0 ? ringBytes : 16 << 20);
    if (rc == 0) rc = pcap_activate(p);
    if (rc >= 0 && pcap_setnonblock(p, 1, err) < 0) rc = -1;
    if (rc < 0) {
      if (rc != -1 || err[0] == 0) std::snprintf(err, kCaptureErrCap, "%s", pcap_geterr(p));
      pcap_close(p);
      return nullptr;
    }
    // A quiet network reports "no frame" at least every kQuietReadMs.
    return std::make_unique<PcapSource>(
        p, true, timeoutMs > 0 && timeoutMs < kQuietReadMs ? timeoutMs : kQuietReadMs);
  }
};

}  // namespace

CaptureSystem& SystemCapture() {
  static LibPcap lib;  // stateless: every handle it opens is owned by its FrameSource
  return lib;
}

std::unique_ptr<FrameSource> OpenCaptureFile(const char* path, char* err) {
  if (std::strcmp(path, "-") == 0) {  // standard input, as the library reads it
    pcap_t* p = pcap_open_offline(path, err);
    if (p == nullptr) return nullptr;
    return std::make_unique<PcapSource>(p, false);
  }
  // The library would read the file through the C library's default buffer,
  // a few KiB: one system call per few frames, the larger part of reading a
  // capture. A buffer of its own makes it one per kReadBufferBytes.
  constexpr size_t kReadBufferBytes = size_t{256} << 10;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::snprintf(err, kCaptureErrCap, "%s: %s", path, std::strerror(errno));
    return nullptr;
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
  std::setvbuf(f, buffer.get(), _IOFBF, kReadBufferBytes);
#if defined(__GLIBC__)
  // Once the program has a second thread, the C library takes the file's
  // lock in each of the library's two reads per frame: atomic operations
  // that cost a sixth of a replay's reading. Only one thread ever reads a
  // source (its owner's, or the one a reader ahead gives it).
  __fsetlocking(f, FSETLOCKING_BYCALLER);
#endif
  pcap_t* p = pcap_fopen_offline(f, err);
  if (p == nullptr) {
    std::fclose(f);  // the library closes only a file it opened
    return nullptr;
  }
  return std::make_unique<PcapSource>(p, false, -1, std::move(buffer));
}

}  // namespace nbl
