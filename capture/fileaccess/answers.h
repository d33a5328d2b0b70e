// Rows that wait for the server's answer to their request. A CREATE or a
// rename is seen before the server acts on it; the answer says whether it
// was done, and an interim answer (STATUS_PENDING) says that the final one
// comes later. Rows are found by the request's client address, SessionId and
// MessageId, which the answer repeats.
#pragma once

#include <cstdint>

#include "capture/wire/flatmap.h"
#include "capture/wire/link.h"

namespace nbl {

struct FileRowJob;

class AwaitedAnswers {
 public:
  void Add(FileRowJob& job);
  // The row waiting for this answer, or nullptr.
  FileRowJob* Find(const IpAddress& client, uint64_t session, uint64_t messageId) const;
  // The row no longer waits (answered, or written without its answer).
  void Erase(const FileRowJob& job);
  size_t size() const { return jobs_.size(); }

 private:
  struct Key {
    IpAddress client;
    uint64_t session;
    uint64_t messageId;
    bool operator==(const Key& o) const {
      return session == o.session && messageId == o.messageId && client == o.client;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return HashAddresses(k.client, IpAddress(),
                           k.session ^ (k.messageId * 0xC2B2AE3D27D4EB4Full));
    }
  };
  static Key KeyOf(const FileRowJob& job);
  FlatMap<Key, FileRowJob*, KeyHash> jobs_;
};

}  // namespace nbl
