// The floor for reading a capture file: a bare pcap_next_ex loop that touches
// each frame's first byte. tools/bench/replay_rate.sh compares nimbrel-replay
// with it.
#include <pcap/pcap.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nimbrel-pcap-loop CAPTURE.pcap\n");
    return 2;
  }
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(argv[1], err);
  if (p == nullptr) {
    std::fprintf(stderr, "%s\n", err);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  struct pcap_pkthdr* h;
  const u_char* data;
  unsigned long long frames = 0, sum = 0;
  while (pcap_next_ex(p, &h, &data) == 1) {
    ++frames;
    sum += h->caplen > 0 ? data[0] : 0;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("frames %llu in %.3f s: %.0f frames/s (checksum %llu)\n", frames, s,
              static_cast<double>(frames) / s, sum);
  pcap_close(p);
  return 0;
}
