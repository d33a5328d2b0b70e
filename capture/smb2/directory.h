// The client directory: who each session is. It remembers every session the
// server's list has shown, for RetentionMin after the last list that held it
// (bounded in count by SessionSetupCnt), and answers a row's question "whose
// session is this" when the row is released, from the server's list where it
// has the session, else from the wire.
//
// The join rules:
//   - a list with session ids (Samba: its session id is the wire's SessionId)
//     is joined by SessionId, never by address;
//   - a list without them (Windows) is joined by the client address; where it
//     holds several sessions for one address the wire user picks among them,
//     and with a wire user an address entry of another user does not count;
//   - a session the list does not show (yet) is waited for, at most WaitMs of
//     capture time, and no longer once a list asked for after the frame came
//     back without it; then the wire identity names it; else the row is
//     written without a user;
//   - a listed session without a user (Samba's "(auth in progress)", an empty
//     name) is no name: its rows wait for a later list or take the wire's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/output/diag.h"
#include "capture/smb2/wireidentity.h"
#include "platform/fileserver.h"

namespace nbl {

// Section "Directory" of the settings.
struct DirectorySettings {
  int64_t retentionMs = int64_t{10} * 60 * 1000;  // RetentionMin, 10
  int64_t waitMs = 3000;     // WaitMs, 3000: capture time a row waits for the list
  int32_t capacity = 20480;  // the [Option] key SessionSetupCnt
};
inline constexpr const char kDirectorySection[] = "Directory";
DirectorySettings ReadDirectorySettings(const char* iniPath, int32_t capacity);

// Where a row's user came from.
enum class IdentitySource : uint8_t { kServer, kWire, kNone };

struct SessionIdentity {
  IdentitySource source = IdentitySource::kNone;
  std::u16string user;         // empty when nobody could say
  std::u16string clientType;   // the server's client type (the dialect on Samba)
  std::u16string workstation;  // the wire's workstation name
  uint64_t idleTime = 0;
  uint64_t sessionTime = 0;
};

class ClientDirectory {
 public:
  struct Entry {
    ServerSession session;
    int64_t lastListedMs = 0;  // the list that last held it was asked for then
    bool named = false;        // a user that is a name
  };

  void Configure(const DirectorySettings& s) { settings_ = s; }
  const DirectorySettings& settings() const { return settings_; }

  // Takes a new list in (its generation changed), as asked for at askedAtMs;
  // entries gone longer than the retention before nowMs (capture time) are
  // forgotten.
  void Update(const ServerList<ServerSession>& list, int64_t askedAtMs, int64_t nowMs, Diag& diag);

  // Whether the list has shown this session (or, without session ids, this address).
  bool Knows(std::u16string_view clientIp, uint64_t sessionId) const;

  // The identity of a row's session; nullopt: the row should wait. frameMs is
  // the row's own capture time, nowMs the capture's; force answers at once.
  std::optional<SessionIdentity> Resolve(std::u16string_view clientIp, uint64_t sessionId,
                                         const WireIdentity* wire, int64_t frameMs, int64_t nowMs,
                                         bool force) const;
  // The same into id, its texts' storage reused (a row's release); false: wait.
  bool Resolve(std::u16string_view clientIp, uint64_t sessionId, const WireIdentity* wire,
               int64_t frameMs, int64_t nowMs, bool force, SessionIdentity& id) const;

  const std::vector<Entry>& entries() const { return entries_; }
  uint64_t evicted() const { return evicted_; }
  uint64_t generation() const { return generation_; }

 private:
  const Entry* FindServerEntry(std::u16string_view clientIp, uint64_t sessionId,
                               const WireIdentity* wire, int64_t frameMs) const;
  bool ServerMayStillTell(uint64_t sessionId, int64_t frameMs, int64_t nowMs) const;

  // Rebuilds the indexes below from entries_, when entries move (a list
  // taken in forgets some, an eviction); an entry added is added to them.
  void Reindex();
  // The entry of the same session as s (see SameIdentity), or entries_.size().
  size_t Find(const ServerSession& s) const;

  DirectorySettings settings_;
  std::vector<Entry> entries_;
  // Where entries are, in entries_'s order: by session id (lists with ids)
  // and by client address (lists without). A row and a message look their
  // session up here instead of scanning every session the server has (a
  // busy server has thousands); both follow entries_ and are bounded by the
  // capacity, as it is.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
  };
  std::unordered_map<uint64_t, std::vector<uint32_t>> byId_;
  std::unordered_map<std::u16string, std::vector<uint32_t>, TextHash, std::equal_to<>> byAddress_;
  uint64_t generation_ = UINT64_MAX;  // of the list taken in last
  int64_t askedAtMs_ = -1;            // when that list was asked for
  bool listWorks_ = false;            // the last list came back complete
  uint64_t evicted_ = 0;              // sessions forgotten early for room
  std::string problem_;               // the list's last problem, said once
};

// True for a user column that names somebody: not empty, not Samba's
// placeholder for a session still authenticating.
bool IsUserName(std::u16string_view user);

}  // namespace nbl
