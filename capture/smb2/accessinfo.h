// The access-information table: the program's memory of tree connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/smb2/fixedtable.h"
#include "capture/smb2/lowestfree.h"
#include "capture/wire/flatmap.h"
#include "capture/wire/link.h"
#include "platform/text.h"

namespace nbl {

inline constexpr size_t kTextUnits = 512;      // record texts: 511 units and a terminator
inline constexpr size_t kShareNameUnits = 81;  // a share name: 80 units and a terminator

// Entry states.
enum : int32_t {
  NBL_CLR = 0,   // free
  NBL_WAIT = 1,  // its TREE_CONNECT waits for the server's answer
  NBL_USE = 2,   // a tree in use
};

struct NBL_AccessInfo_ST {
  int32_t State;
  uint32_t TreeId;
  uint32_t ProcessId;
  uint64_t SessionId;
  int32_t ShareType;   // from the TREE_CONNECT response: 1 disk, 2 pipe, 3 print; 0 unknown
  uint64_t MessageId;  // a waiting entry: its TREE_CONNECT request's, which the answer repeats
  int64_t ConnectSec;  // and that request's capture time, the time of its Connect row
  int32_t ConnectUsec;
  U16 ShareName[kShareNameUnits];  // the share as the tree was connected; empty when unknown
  U16 SharePath[kTextUnits];
  U16 ClusterNodeName[kTextUnits];
  U16 ClientComputerName[kTextUnits];
  U16 ClientUserName[kTextUnits];
  bool UserFromWire;  // ClientUserName came from the session's sign-in, not the server's list
  uint64_t IdleTime;
  uint64_t SessionTime;
  // The connection's ends, as numbers: their texts are formed where a row or
  // a trace shows them.
  uint16_t SV_Port;
  uint16_t CL_Port;
  IpAddress SV_IP;
  IpAddress CL_IP;
};

// Every field of the entry, its texts up to their terminators (the rest of
// each text is never read, and a whole copy is 4 KiB). A field added to the
// record is added here too.
void CopyEntry(NBL_AccessInfo_ST& to, const NBL_AccessInfo_ST& from);

class Diag;

// The table of AccessDataCnt entries and its search. Searches behave as a
// scan from index 0 would ("the lowest matching index wins"), but go through
// an index kept beside the records, so they do not slow down as the table
// fills. Whoever changes an entry's State, identifiers or CL_IP calls Commit
// (or Clear) for it before the next search.
class AccessInfoTable {
 public:
  bool Allocate(int32_t count);
  int32_t count() const { return records_.count(); }
  NBL_AccessInfo_ST& operator[](int32_t i) { return records_[i]; }
  const NBL_AccessInfo_ST& operator[](int32_t i) const { return records_[i]; }

  // Empties the entry: every field zero, every text empty.
  void Clear(int32_t i);
  // Brings the index up to date with the entry's current keys.
  void Commit(int32_t i);

  // The searches: each gives the lowest matching entry, or -1. Entries match
  // by client address and SessionId; the ProcessId is no part of a tree's key
  // (a reserved field since SMB 2.1 that Linux clients fill per process).
  int32_t FindFree() { return free_.Lowest(); }
  // A waiting entry of the client's session.
  int32_t FindWaiting(const IpAddress& client, uint64_t sessionId) const;
  // The entry in use for the client's session and tree.
  int32_t FindInUse(const IpAddress& client, uint64_t sessionId, uint32_t treeId) const;
  // The waiting entry of the client's session whose TREE_CONNECT request had
  // this MessageId: a session may have several connects in flight.
  int32_t FindWaitingFor(const IpAddress& client, uint64_t sessionId, uint64_t messageId) const;

  // Clears every entry, waiting or in use, of the client's session (its
  // LOGOFF); returns how many.
  int32_t ClearSession(const IpAddress& client, uint64_t sessionId);

  // Entries waiting and in use, over the whole table.
  int32_t CountState(int32_t state) const;

  // When an entry was last used (capture time), for letting the idlest go.
  void Touch(int32_t i, int64_t ms) { lastUsedMs_[static_cast<size_t>(i)] = ms; }
  // The waiting or in-use entry used least recently, and not since
  // usedBeforeMs; -1 when every entry is busier.
  int32_t LeastRecentlyUsed(int64_t usedBeforeMs) const;

  // Clears the entries whose tree was connected or last used over the
  // client's connection from this port (the connection ended); counts them.
  struct Cleared {
    int32_t waiting = 0;
    int32_t inUse = 0;
  };
  Cleared ClearConnection(const IpAddress& client, uint16_t clientPort);

 private:
  struct Key {
    int32_t state = 0;
    uint64_t sessionId = 0;
    uint32_t treeId = 0;
    IpAddress client;
  };
  // A client's session, and a tree of it.
  struct SessionKey {
    IpAddress client;
    uint64_t sessionId = 0;
    bool operator<(const SessionKey& o) const {
      return sessionId != o.sessionId ? sessionId < o.sessionId : client < o.client;
    }
  };
  struct TreeKey {
    SessionKey session;
    uint32_t treeId = 0;
    bool operator==(const TreeKey& o) const {
      return treeId == o.treeId && session.sessionId == o.session.sessionId &&
             session.client == o.session.client;
    }
  };
  struct TreeKeyHash {
    size_t operator()(const TreeKey& k) const {
      return HashAddresses(k.session.client, IpAddress(),
                           k.session.sessionId ^ (uint64_t{k.treeId} * 0xC2B2AE3D27D4EB4Full));
    }
  };
  void Unindex(int32_t i);
  void Index(int32_t i);

  FixedTable<NBL_AccessInfo_ST> records_;
  Key& KeyOf(int32_t i);   // an entry never indexed yet: free, no keys
  std::vector<Key> keys_;  // what each entry was indexed under, up to the highest used
  LowestFree free_;
  std::vector<int64_t> lastUsedMs_;  // by entry
  // Waiting (1) and in-use (2) entries by client address and by session;
  // entries in use also by tree. Each set in index order: the lowest wins.
  std::map<IpAddress, std::set<int32_t>> byClient_[3];
  std::map<SessionKey, std::set<int32_t>> bySession_[3];
  // Looked up for every file request: a hash table, seeded as FlatMap is,
  // since the keys are the client's to choose.
  FlatMap<TreeKey, std::set<int32_t>, TreeKeyHash> inUseByTree_;
  int32_t counts_[3] = {0, 0, 0};
};

// The entry dump of the tree handling (debug log).
void DumpAccessInfo(Diag& diag, const AccessInfoTable& table, int32_t index);
// Its field lines alone, shared with the request handling's dump.
void DumpEntryFields(Diag& diag, const AccessInfoTable& table, int32_t index);

}  // namespace nbl
