// IP fragments put back together as the receiving host does, so that a TCP
// segment carried in fragments reaches the decoders as one segment. IPv4
// datagrams are keyed by addresses, protocol and identification; IPv6 ones by
// addresses and the Fragment header's identification. The table is bounded
// in datagrams, fragments per datagram and bytes held; a datagram not whole
// 30 s (capture time) after its first fragment is dropped. Every datagram
// dropped is counted once, by its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "capture/wire/byteview.h"
#include "capture/wire/link.h"

namespace nbl {

struct ReassemblySettings {
  size_t maxDatagrams = 1024;         // pending at once; the oldest goes first
  size_t maxFragments = 64;           // of one datagram
  size_t maxBytes = size_t{4} << 20;  // held for all pending datagrams
  int64_t timeoutMs = 30000;          // from a datagram's first fragment, as Linux
};

struct ReassemblyCounters {
  uint64_t fragments = 0;    // IP fragments handed in
  uint64_t datagrams = 0;    // datagrams begun (by their first fragment to arrive)
  uint64_t reassembled = 0;  // datagrams made whole
  uint64_t duplicates = 0;   // fragments ignored: their bytes were held already
  // Datagrams dropped, each once, by reason.
  uint64_t overlaps = 0;          // fragments overlapped
  uint64_t timedOut = 0;          // not whole in time
  uint64_t evicted = 0;           // room for newer ones (table or bytes full), oldest first
  uint64_t tooManyFragments = 0;  // more than maxFragments
  uint64_t tooLarge = 0;          // beyond 65535 bytes
  // Ends that disagree, an empty fragment, an IPv6 fragment other than the
  // last whose length is no multiple of 8.
  uint64_t malformed = 0;
  uint64_t cut = 0;        // a fragment of it was cut by the snapshot length
  uint64_t bytesHeld = 0;  // now

  uint64_t Dropped() const {
    return overlaps + timedOut + evicted + tooManyFragments + tooLarge + malformed + cut;
  }
};

// One fragment as the IP decoder found it.
struct IpFragment {
  uint8_t family = 0;    // 4 or 6
  uint8_t protocol = 0;  // IPv4's protocol field; 0 for IPv6
  uint32_t id = 0;       // identification
  IpAddress src, dst;
  uint32_t offset = 0;  // of its data within the fragmentable part, in bytes
  uint32_t length = 0;  // of its data, as the IP header says
  bool more = false;    // more fragments follow
  // Its data as captured: shorter than length when the snapshot cut it.
  ByteView data;
  // What goes before the whole datagram, taken from the fragment at offset 0:
  // the IPv4 header, or IPv6's fixed header and the extension headers before
  // the Fragment header. In IPv6, the byte at nextHeaderAt of it names the
  // Fragment header; the whole datagram names nextHeader there instead.
  ByteView header;
  size_t nextHeaderAt = 0;
  uint8_t nextHeader = 0;
};

class IpReassembler {
 public:
  explicit IpReassembler(ReassemblySettings settings = {});

  // Takes one fragment at capture time nowMs. When it completes its datagram,
  // returns that datagram as one unfragmented IP packet, header first (valid
  // until the next call); else an empty view.
  ByteView Add(const IpFragment& fragment, int64_t nowMs);

  // True when a pending datagram's time is up (one compare, asked for every
  // frame); Expire then drops what is due.
  bool Due(int64_t nowMs) const { return nowMs >= nextExpiryMs_; }
  void Expire(int64_t nowMs);

  const ReassemblyCounters& counters() const { return counters_; }
  size_t pending() const { return live_; }  // datagrams still awaiting fragments

 private:
  struct Key {
    IpAddress src, dst;
    uint32_t id = 0;
    uint8_t protocol = 0;
    bool operator==(const Key& o) const {
      return id == o.id && protocol == o.protocol && src == o.src && dst == o.dst;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  // A fragment held: [offset, end) of the fragmentable part. A run is a
  // fragment that began one and those appended to it in order after it.
  struct Piece {
    uint32_t offset = 0, end = 0;
    bool runStart = true;
  };
  struct Datagram {
    Key key;
    int64_t firstMs = 0;
    std::vector<Piece> pieces;  // by offset
    std::vector<uint8_t> data;  // the fragmentable part, as far as received
    std::vector<uint8_t> header;
    size_t nextHeaderAt = 0;
    uint8_t nextHeader = 0;
    uint8_t family = 0;
    uint32_t length = 0;  // the end of the furthest fragment, or the last one's
    uint32_t meat = 0;    // bytes received
    bool firstIn = false, lastIn = false;
    // Lost to the snapshot length and counted: kept without bytes until its
    // time is up, so that its other fragments do not begin it anew.
    bool dead = false;
  };
  using Age = std::list<Datagram>::iterator;
  enum class Fit { kNew, kDuplicate, kOverlap };

  Datagram& Begin(const Key& key, uint8_t family, int64_t nowMs);
  static Fit Place(const Datagram& d, uint32_t offset, uint32_t end, size_t* at, bool* runStart);
  bool MakeRoom(const Datagram& keep, size_t bytes);
  ByteView Fail(Datagram& d, uint64_t* reason);
  void Kill(Datagram& d, uint64_t* reason);
  void Remove(Age it);
  void Release(Datagram& d);
  ByteView Whole(Datagram& d);
  void NoteExpiry();

  ReassemblySettings settings_;
  ReassemblyCounters counters_;
  std::list<Datagram> ages_;  // oldest first
  std::unordered_map<Key, Age, KeyHash> index_;
  size_t live_ = 0;
  int64_t nextExpiryMs_ = INT64_MAX;
  std::vector<uint8_t> whole_;  // the last datagram made whole
};

}  // namespace nbl
