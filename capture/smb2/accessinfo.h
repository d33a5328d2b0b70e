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
#include "platform/text.h"

namespace nbl {

inline constexpr size_t kTextUnits = 512;      // record texts: 511 units and a terminator
inline constexpr size_t kShareNameUnits = 81;  // a share name: 80 units and a terminator

// Entry states, and the search modes of NBL_AccessInfoGet (mode 1 looks for
// waiting entries and mode 2 for entries in use, hence the shared values).
enum : int32_t {
  NBL_CLR = 0,  // mode 0: the first free entry (state 0 is "free")
  NBL_WAIT = 1,
  NBL_USE = 2,
  NBL_DEL_WAIT = 4,
  NBL_DEL_USE = 5,
  NBL_FIND = 6,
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
  U16 SV_Port[kTextUnits];
  U16 CL_Port[kTextUnits];
  U16 SV_IP[kTextUnits];
  U16 CL_IP[kTextUnits];
};

// Every field of the entry, its texts up to their terminators (the rest of
// each text is never read): a whole copy is 8 KiB, and each file request
// made two. A field added to the record is added here too.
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

  // Modes 0, 1, 2, 6: the index of the first matching entry or -1; modes 4
  // and 5: clears the matching entries and returns how many; any other: -1.
  // Entries match by client address and SessionId (and TreeId in mode 2);
  // processId is kept in the signature but no longer compared.
  int32_t NBL_AccessInfoGet(uint32_t treeId, uint32_t processId, uint64_t sessionId,
                            const U16* clientIp, int32_t mode, Diag* diag = nullptr);

  // The waiting entry of the client's session whose TREE_CONNECT request had
  // this MessageId, or -1: a session may have several connects in flight.
  int32_t FindWaitingFor(const U16* clientIp, uint64_t sessionId, uint64_t messageId) const;

  // Clears every entry, waiting or in use, of the client's session (its
  // LOGOFF); returns how many.
  int32_t ClearSession(const U16* clientIp, uint64_t sessionId);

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
  Cleared ClearConnection(std::u16string_view clientIp, std::u16string_view clientPort);

 private:
  struct Key {
    int32_t state = 0;
    uint64_t sessionId = 0;
    std::u16string clientIp;
  };
  // A client's session: its address and SessionId. The ProcessId is no part of
  // it (a reserved field since SMB 2.1 that Linux clients fill per process).
  using ConnKey = std::pair<std::u16string, uint64_t>;
  using ConnView = std::pair<std::u16string_view, uint64_t>;
  // Looked up by a view of the address, without building a key per search.
  struct ConnLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const std::u16string_view x(a.first), y(b.first);
      return x < y || (x == y && a.second < b.second);
    }
  };
  void Unindex(int32_t i);
  void Index(int32_t i);
  int32_t ClearAll(int32_t state, std::u16string_view clientIp);

  FixedTable<NBL_AccessInfo_ST> records_;
  Key& KeyOf(int32_t i);   // an entry never indexed yet: free, no keys
  std::vector<Key> keys_;  // what each entry was indexed under, up to the highest used
  LowestFree free_;
  std::vector<int64_t> lastUsedMs_;  // by entry
  // Waiting (1) and in-use (2) entries by client address, and by connection.
  std::map<std::u16string, std::set<int32_t>, std::less<>> byClient_[3];
  std::map<ConnKey, std::set<int32_t>, ConnLess> byConnection_[3];
  int32_t counts_[3] = {0, 0, 0};
};

// The entry dump of the tree handling (debug log).
void DumpAccessInfo(Diag& diag, const AccessInfoTable& table, int32_t index);
// Its field lines alone, shared with the request handling's dump.
void DumpEntryFields(Diag& diag, const AccessInfoTable& table, int32_t index);

}  // namespace nbl
