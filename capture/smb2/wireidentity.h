// Users learned from the wire: the names an NTLMSSP AUTHENTICATE message gave
// in a SESSION_SETUP request, held as pending for the connection and session
// until the server answers, then bound to the session when the answer is
// STATUS_SUCCESS. A second source of who-is-who beside the server's session
// list, known from the first frame of the session, even for sessions too
// short for the list to show.
//
// Pending identities are keyed by connection (client address and port) and
// SessionId, bound ones by client address and SessionId. Both tables are
// bounded in count (the oldest goes, counted); a pending identity that waits
// for an answer longer than kPendingMs of capture time is dropped (counted);
// a bound one is kept after the session's LOGOFF for the retention time, in
// capture time, so that rows released later still find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

namespace nbl {

struct WireIdentity {
  std::u16string user, domain, workstation;
  int64_t boundAtMs = 0;
  bool anonymous = false;
};

struct WireIdentitySettings {
  size_t maxBound = 4096;                         // sessions remembered at once
  size_t maxPending = 1024;                       // sign-ins waiting for their answer
  int64_t retentionMs = int64_t{10} * 60 * 1000;  // kept after LOGOFF, capture time
  int64_t pendingMs = int64_t{60} * 1000;         // longest wait for an answer
};

struct WireIdentityCounters {
  uint64_t bound = 0;           // identities bound by a successful answer
  uint64_t boundNoUser = 0;     // of them, anonymous, guest or null sessions
  uint64_t pendingDropped = 0;  // sign-ins refused, never answered, or pushed out
  uint64_t evicted = 0;         // bound identities pushed out by the count bound
  uint64_t notKept = 0;         // bound on a connection joined mid-way while the table was full
  uint64_t expired = 0;         // bound identities forgotten after their retention
  uint64_t unreadable = 0;      // security blobs cut by the capture or lying in a length or offset
};

// What an answer did with the pending identity of its session.
enum class WireAnswer {
  kNone,     // nothing pending for this connection and session
  kWaiting,  // the exchange goes on (more processing required)
  kBound,    // bound: Find gives it now
  kDropped,  // the server refused the sign-in
};

class WireIdentities {
 public:
  explicit WireIdentities(WireIdentitySettings settings = {}) : settings_(settings) {}

  // The identity bound to this session on this client address, or null. A
  // session logged off longer ago than the retention time (as of the latest
  // capture time this record was given) is not found.
  const WireIdentity* Find(std::u16string_view clientIp, uint64_t sessionId) const;

  // A SESSION_SETUP request carried an AUTHENTICATE message: it waits for the
  // server's answer. A sign-in already pending for the same connection and
  // session is replaced (counted as dropped). connectionAnswered: the server
  // has answered on this connection before; such sign-ins are the last to be
  // pushed out by others, and one that was not never pushes them out.
  void Pending(std::u16string_view clientIp, uint16_t clientPort, uint64_t sessionId,
               WireIdentity identity, int64_t nowMs, bool connectionAnswered = true);
  // The server's answer to a SESSION_SETUP request. STATUS_SUCCESS binds the
  // pending identity; a guest or null session (sessionFlags) binds it without
  // user or domain, as anonymous. More processing keeps it waiting; any other
  // status drops it. bound, when given, receives the bound identity.
  // handshakeSeen: the connection's TCP handshake was seen; a sign-in on a
  // connection joined mid-way never pushes another session's identity out.
  WireAnswer Answer(std::u16string_view clientIp, uint16_t clientPort, uint64_t sessionId,
                    uint32_t status, uint16_t sessionFlags, int64_t nowMs,
                    const WireIdentity** bound = nullptr, bool handshakeSeen = true);
  // The session logged off: its identity is kept for the retention time.
  void LoggedOff(std::u16string_view clientIp, uint64_t sessionId, int64_t nowMs);
  // Forgets the identities whose retention has passed and the sign-ins that
  // waited too long, as of capture time nowMs.
  void Expire(int64_t nowMs);

  // A SESSION_SETUP request whose blob could not be read: its sign-in, if
  // it was one, is lost to this record.
  void CountUnreadable() { ++counters_.unreadable; }

  const WireIdentityCounters& counters() const { return counters_; }
  size_t boundCount() const { return bound_.size(); }
  size_t pendingCount() const { return pending_.size(); }

 private:
  struct Key {
    std::u16string ip;
    uint64_t sessionId = 0;
    uint16_t port = 0;  // pending only; 0 in the bound table
  };
  struct KeyView {
    std::u16string_view ip;
    uint64_t sessionId = 0;
    uint16_t port = 0;
  };
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      if (a.sessionId != b.sessionId) return a.sessionId < b.sessionId;
      if (a.port != b.port) return a.port < b.port;
      return std::u16string_view(a.ip) < std::u16string_view(b.ip);
    }
  };
  using Age = std::list<Key>;  // oldest first
  struct Bound {
    WireIdentity identity;
    Age::iterator age;
    bool loggedOff = false;
    int64_t loggedOffAtMs = 0;
    std::multimap<int64_t, Key>::iterator retention;  // valid when loggedOff
  };
  struct Waiting {
    WireIdentity identity;
    Age::iterator age;
    int64_t sinceMs = 0;
    bool connectionAnswered = true;
  };

  void Bind(const KeyView& key, WireIdentity identity, bool mayPushOut);
  void ForgetBound(std::map<Key, Bound, KeyLess>::iterator it);
  void ForgetPending(std::map<Key, Waiting, KeyLess>::iterator it);
  void Advance(int64_t nowMs) {
    if (nowMs > latestMs_) latestMs_ = nowMs;
  }

  WireIdentitySettings settings_;
  WireIdentityCounters counters_;
  std::map<Key, Bound, KeyLess> bound_;
  Age boundAge_;
  std::multimap<int64_t, Key> loggedOff_;  // by the time of the LOGOFF
  std::map<Key, Waiting, KeyLess> pending_;
  Age pendingAge_;
  int64_t latestMs_ = INT64_MIN;
};

}  // namespace nbl
