// What the wire says happened to each opened file, from its CREATE to the
// rows written for it: whether the server created, overwrote or just opened
// it, whether it was written, renamed or deleted, and whether the CREATE
// failed. A replay looks at another machine's disk, where the server's files
// do not exist; these facts decide the access kind where the disk cannot.
//
// Opens are known by their CREATE's MessageId until the response gives their
// FileId; requests of a compound that name the related FileId (all ones)
// belong to the session's last CREATE. The table is bounded: the oldest open
// goes first, and is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/text.h"

namespace nbl {

inline constexpr uint32_t kFileCreated = 2;  // CreateAction values
inline constexpr uint32_t kFileOverwritten = 3;
inline constexpr uint32_t kFileSuperseded = 0;
inline constexpr uint32_t kFileDeleteOnClose = 0x1000;  // CreateOptions bit

struct WireOpen {
  std::u16string name;  // the CREATE's name, relative to the share
  bool answered = false;
  uint32_t status = 0;  // of the CREATE response
  uint32_t createAction = 0;
  bool deleteOnClose = false;
  bool wrote = false;
  bool deleted = false;  // disposition set, or delete on close
  bool renamed = false;
};

using FileId = std::pair<uint64_t, uint64_t>;

class WireOpens {
 public:
  explicit WireOpens(size_t capacity = 65536) : capacity_(capacity) {}

  // A CREATE request; returns the open's number for the row that waits.
  uint64_t Create(const std::u16string& client, uint64_t session, uint64_t messageId,
                  std::u16string_view name, uint32_t createOptions);
  void Response(const std::u16string& client, uint64_t session, uint64_t messageId, uint32_t status,
                uint32_t createAction, const FileId& fileId);
  // The open a WRITE, SET_INFO or CLOSE names; nullptr when unknown.
  WireOpen* ByFileId(const std::u16string& client, uint64_t session, const FileId& fileId);
  WireOpen* ByNumber(uint64_t number);
  std::optional<uint64_t> NumberOf(const std::u16string& client, uint64_t session,
                                   const FileId& fileId);

  uint64_t evicted() const { return evicted_; }

 private:
  using IdKey = std::tuple<std::u16string, uint64_t, uint64_t, uint64_t>;
  using MsgKey = std::tuple<std::u16string, uint64_t, uint64_t>;
  using SessionKey = std::pair<std::u16string, uint64_t>;
  struct Entry {
    WireOpen open;
    std::optional<MsgKey> pending;
    std::optional<IdKey> id;
  };
  void Evict();

  size_t capacity_;
  uint64_t next_ = 1;
  uint64_t evicted_ = 0;
  std::map<uint64_t, Entry> opens_;  // by number, oldest first
  std::map<MsgKey, uint64_t> byMessage_;
  std::map<IdKey, uint64_t> byFileId_;
  std::map<SessionKey, uint64_t> lastCreate_;
};

// The access kind the wire facts give, for a file the disk no longer shows:
// nullopt when they tell nothing (the CREATE's answer was not seen).
std::optional<int32_t> WireKind(const WireOpen& open);

}  // namespace nbl
