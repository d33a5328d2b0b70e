// Rows that wait for the server's answer to their request. A CREATE or a
// rename is seen before the server acts on it; the answer says whether it
// was done, and an interim answer (STATUS_PENDING) says that the final one
// comes later. Rows are found by the request's client address, SessionId and
// MessageId, which the answer repeats.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace nbl {

struct FileRowJob;

class AwaitedAnswers {
 public:
  void Add(FileRowJob& job);
  // The row waiting for this answer, or nullptr.
  FileRowJob* Find(std::u16string_view client, uint64_t session, uint64_t messageId) const;
  // The row no longer waits (answered, or written without its answer).
  void Erase(const FileRowJob& job);
  size_t size() const { return jobs_.size(); }

 private:
  struct Key {
    uint64_t client;  // the address text's hash; the text itself is compared on a find
    uint64_t session;
    uint64_t messageId;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return static_cast<size_t>(k.client ^ (k.session * 0x9E3779B97F4A7C15ull) ^
                                 (k.messageId * 0xC2B2AE3D27D4EB4Full));
    }
  };
  static Key KeyOf(const FileRowJob& job);
  std::unordered_map<Key, FileRowJob*, KeyHash> jobs_;
};

}  // namespace nbl
