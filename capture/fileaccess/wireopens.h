// What the wire says happened to each opened file, from its CREATE to the
// rows written for it: whether the server created, overwrote or just opened
// it, whether it was written, renamed or deleted, and whether the CREATE
// failed. A replay looks at another machine's disk, where the server's files
// do not exist; these facts decide the access kind where the disk cannot.
//
// Opens are known by their CREATE's MessageId until the response gives their
// FileId; requests of a compound that name the related FileId (all ones)
// belong to the session's last CREATE. A CLOSE the server answers ends the
// handle: its FileId names nothing any more, and what the open kept is let go
// once no row waits for it. The table is bounded: the oldest open goes first,
// and is counted when it was still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "capture/wire/flatmap.h"
#include "capture/wire/link.h"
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

// What a WRITE or SET_INFO on an open's handle asks for; it happened once
// the server answers it with success.
enum class WireChange : uint8_t { kNone, kWrote, kDeleted, kKept, kRenamed, kClosed };

class WireOpens {
 public:
  explicit WireOpens(size_t capacity = 65536) : capacity_(capacity > 0 ? capacity : 1) {}

  // A CREATE request; returns the open's number for the row that waits.
  uint64_t Create(const IpAddress& client, uint64_t session, uint64_t messageId,
                  std::u16string_view name, uint32_t createOptions);
  void Response(const IpAddress& client, uint64_t session, uint64_t messageId, uint32_t status,
                uint32_t createAction, const FileId& fileId);
  // The open a WRITE, SET_INFO or CLOSE names; nullptr when unknown.
  WireOpen* ByFileId(const IpAddress& client, uint64_t session, const FileId& fileId);
  WireOpen* ByNumber(uint64_t number);
  std::optional<uint64_t> NumberOf(const IpAddress& client, uint64_t session, const FileId& fileId);
  // A request on open number `open` that waits for its answer (MessageId).
  void Change(const IpAddress& client, uint64_t session, uint64_t messageId, uint64_t open,
              WireChange change);
  // Its answer: a success makes the change the open's.
  void ChangeAnswered(const IpAddress& client, uint64_t session, uint64_t messageId,
                      uint32_t status);
  // A row waits for open number `open` (kept until it is written), and was written.
  void RowWaits(uint64_t open);
  void RowWritten(uint64_t open);

  uint64_t evicted() const { return evicted_; }
  // Changes whose answer never came before the bound pushed them out.
  uint64_t changesUnanswered() const { return changesUnanswered_; }
  size_t size() const { return opens_.size(); }

 private:
  // A client's session, by its address as a number: the opens are then
  // found by plain numbers.
  struct SessionKey {
    IpAddress client;
    uint64_t session;
    bool operator==(const SessionKey& o) const {
      return session == o.session && client == o.client;
    }
  };
  struct SessionHash {
    size_t operator()(const SessionKey& k) const {
      return HashAddresses(k.client, IpAddress(), k.session);
    }
  };
  struct Session {
    uint64_t id = 0;          // never used again for another session
    uint64_t opens = 0;       // its opens in the table
    uint64_t lastCreate = 0;  // the number of its last CREATE; 0 for none
  };
  using Sessions = std::unordered_map<SessionKey, Session, SessionHash>;
  struct IdKey {
    uint64_t session, a, b;  // session id as numbered here, then the FileId
    bool operator==(const IdKey&) const = default;
  };
  struct IdHash {
    size_t operator()(const IdKey& k) const {
      return static_cast<size_t>((k.session * 0x9E3779B97F4A7C15ull) ^ k.a ^
                                 (k.b * 0xC2B2AE3D27D4EB4Full));
    }
  };
  struct Entry {
    WireOpen open;
    Sessions::value_type* session;  // a node: stays put while the session holds an open
    uint64_t messageId = 0;
    bool pending = true;  // waits for its CREATE response
    bool hasId = false;
    bool closed = false;  // the server answered its CLOSE
    uint32_t rows = 0;    // rows that wait for it
    FileId fileId{0, 0};
  };
  Session* Find(const IpAddress& client, uint64_t session);
  void Evict();
  void Close(uint64_t n);
  void Unindex(Entry& e, uint64_t n);
  // Closed opens no row waits for leave from the front.
  void Trim();

  size_t capacity_;
  uint64_t first_ = 1;  // the number of opens_.front()
  uint64_t nextSession_ = 1;
  uint64_t evicted_ = 0;
  std::deque<Entry> opens_;  // by number, oldest first
  Sessions sessions_;
  FlatMap<IdKey, uint64_t, IdHash> byMessage_;  // {session, MessageId, 0}
  FlatMap<IdKey, uint64_t, IdHash> byFileId_;
  struct PendingChange {
    uint64_t open;
    WireChange change;
  };
  // A change waits by its client's session and its MessageId.
  struct ChangeKey {
    SessionKey session;
    uint64_t messageId;
    bool operator==(const ChangeKey&) const = default;
  };
  struct ChangeHash {
    size_t operator()(const ChangeKey& k) const {
      return HashAddresses(k.session.client, IpAddress(),
                           k.session.session ^ (k.messageId * 0xC2B2AE3D27D4EB4Full));
    }
  };
  // Oldest first in changeOrder_.
  FlatMap<ChangeKey, PendingChange, ChangeHash> changes_;
  std::deque<ChangeKey> changeOrder_;
  uint64_t changesUnanswered_ = 0;
};

// The access kind the wire facts give, for a file the disk no longer shows:
// nullopt when they tell nothing (the CREATE's answer was not seen).
std::optional<int32_t> WireKind(const WireOpen& open);

}  // namespace nbl
