#include "capture/smb2/accessinfo.h"

#include <cstring>

#include "capture/output/diag.h"
#include "capture/wire/endpoints.h"

namespace nbl {
namespace {

bool Tracked(int32_t state) {
  return state == NBL_WAIT || state == NBL_USE;
}

}  // namespace

bool AccessInfoTable::Allocate(int32_t count) {
  if (!records_.Allocate(count)) return false;
  keys_.clear();  // grown as entries are used: the lowest free entry goes first
  lastUsedMs_.assign(static_cast<size_t>(count), 0);
  free_.Reset(count);
  for (int s = 0; s < 3; ++s) {
    byClient_[s].clear();
    bySession_[s].clear();
    counts_[s] = 0;
  }
  inUseByTree_.clear();
  counts_[0] = count;
  return true;
}

void CopyEntry(NBL_AccessInfo_ST& to, const NBL_AccessInfo_ST& from) {
  to.State = from.State;
  to.TreeId = from.TreeId;
  to.ProcessId = from.ProcessId;
  to.SessionId = from.SessionId;
  to.ShareType = from.ShareType;
  to.MessageId = from.MessageId;
  to.ConnectSec = from.ConnectSec;
  to.ConnectUsec = from.ConnectUsec;
  U16CopyText(to.ShareName, from.ShareName, kShareNameUnits);
  to.UserFromWire = from.UserFromWire;
  to.IdleTime = from.IdleTime;
  to.SessionTime = from.SessionTime;
  to.SV_Port = from.SV_Port;
  to.CL_Port = from.CL_Port;
  to.SV_IP = from.SV_IP;
  to.CL_IP = from.CL_IP;
  for (auto text : {&NBL_AccessInfo_ST::SharePath, &NBL_AccessInfo_ST::ClusterNodeName,
                    &NBL_AccessInfo_ST::ClientComputerName, &NBL_AccessInfo_ST::ClientUserName})
    U16CopyText(to.*text, from.*text, kTextUnits);
}

void AccessInfoTable::Clear(int32_t i) {
  // Every field zero and every text empty, as CopyEntry copies them: the
  // texts past their terminators are never read, so 4 KiB is not cleared at
  // every tree connect and disconnect.
  static const NBL_AccessInfo_ST kEmpty{};
  CopyEntry(records_[i], kEmpty);
  Commit(i);
}

AccessInfoTable::Key& AccessInfoTable::KeyOf(int32_t i) {
  if (static_cast<size_t>(i) >= keys_.size()) keys_.resize(static_cast<size_t>(i) + 1);
  return keys_[static_cast<size_t>(i)];
}

namespace {

// Takes i out of the set under key, and the set out of the map when empty.
template <class Map, class K>
void EraseFrom(Map& map, const K& key, int32_t i) {
  auto it = map.find(key);
  if (it == map.end()) return;
  it->second.erase(i);
  if (it->second.empty()) map.erase(it);
}

}  // namespace

void AccessInfoTable::Unindex(int32_t i) {
  Key& k = KeyOf(i);
  if (k.state == 0) {
    free_.Erase(i);
  } else if (Tracked(k.state)) {
    const SessionKey session{k.client, k.sessionId};
    EraseFrom(byClient_[k.state], k.client, i);
    EraseFrom(bySession_[k.state], session, i);
    if (k.state == NBL_USE) {
      const TreeKey tree{session, k.treeId};
      if (std::set<int32_t>* in = inUseByTree_.Find(tree)) {
        in->erase(i);
        if (in->empty()) inUseByTree_.Erase(tree);
      }
    }
  }
  if (k.state >= 0 && k.state < 3) --counts_[k.state];
}

void AccessInfoTable::Index(int32_t i) {
  const NBL_AccessInfo_ST& e = records_[i];
  Key& k = KeyOf(i);
  k.state = e.State;
  k.sessionId = e.SessionId;
  k.treeId = e.TreeId;
  k.client = e.CL_IP;
  if (k.state == 0) {
    free_.Insert(i);
  } else if (Tracked(k.state)) {
    const SessionKey session{k.client, k.sessionId};
    byClient_[k.state][k.client].insert(i);
    bySession_[k.state][session].insert(i);
    if (k.state == NBL_USE) inUseByTree_[TreeKey{session, k.treeId}].insert(i);
  }
  if (k.state >= 0 && k.state < 3) ++counts_[k.state];
}

void AccessInfoTable::Commit(int32_t i) {
  // Most commits (every file request refreshes its entry) leave the keys as
  // they were: the index is then already right.
  const NBL_AccessInfo_ST& e = records_[i];
  const Key& k = KeyOf(i);
  if (k.state == e.State && k.sessionId == e.SessionId && k.treeId == e.TreeId &&
      k.client == e.CL_IP)
    return;
  Unindex(i);
  Index(i);
}

int32_t AccessInfoTable::FindWaiting(const IpAddress& client, uint64_t sessionId) const {
  auto n = bySession_[NBL_WAIT].find(SessionKey{client, sessionId});
  return n != bySession_[NBL_WAIT].end() ? *n->second.begin() : -1;
}

int32_t AccessInfoTable::FindInUse(const IpAddress& client, uint64_t sessionId,
                                   uint32_t treeId) const {
  const std::set<int32_t>* in = inUseByTree_.Find(TreeKey{SessionKey{client, sessionId}, treeId});
  return in != nullptr ? *in->begin() : -1;
}

int32_t AccessInfoTable::FindWaitingFor(const IpAddress& client, uint64_t sessionId,
                                        uint64_t messageId) const {
  auto n = bySession_[NBL_WAIT].find(SessionKey{client, sessionId});
  if (n == bySession_[NBL_WAIT].end()) return -1;
  for (int32_t i : n->second)
    if (records_[i].MessageId == messageId) return i;
  return -1;
}

int32_t AccessInfoTable::ClearSession(const IpAddress& client, uint64_t sessionId) {
  const SessionKey key{client, sessionId};
  std::set<int32_t> victims;
  for (int32_t state : {NBL_WAIT, NBL_USE}) {
    auto n = bySession_[state].find(key);
    if (n != bySession_[state].end()) victims.insert(n->second.begin(), n->second.end());
  }
  for (int32_t i : victims) Clear(i);  // Clear changes the index under us
  return static_cast<int32_t>(victims.size());
}

int32_t AccessInfoTable::LeastRecentlyUsed(int64_t usedBeforeMs) const {
  // Only when the table is full; the times lie apart from the 4 KiB records,
  // so the scan stays short.
  int32_t best = -1;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (!Tracked(keys_[i].state) || lastUsedMs_[i] > usedBeforeMs) continue;
    if (best < 0 || lastUsedMs_[i] < lastUsedMs_[static_cast<size_t>(best)])
      best = static_cast<int32_t>(i);
  }
  return best;
}

AccessInfoTable::Cleared AccessInfoTable::ClearConnection(const IpAddress& client,
                                                          uint16_t clientPort) {
  Cleared cleared;
  for (int32_t state : {NBL_WAIT, NBL_USE}) {
    auto c = byClient_[state].find(client);
    if (c == byClient_[state].end()) continue;
    std::vector<int32_t> victims;
    for (int32_t i : c->second)
      if (records_[i].CL_Port == clientPort) victims.push_back(i);
    for (int32_t i : victims) Clear(i);  // Clear changes the index under us
    (state == NBL_WAIT ? cleared.waiting : cleared.inUse) += static_cast<int32_t>(victims.size());
  }
  return cleared;
}

int32_t AccessInfoTable::CountState(int32_t state) const {
  return state >= 0 && state < 3 ? counts_[state] : 0;
}

void DumpEntryFields(Diag& diag, const AccessInfoTable& table, int32_t i) {
  const NBL_AccessInfo_ST& e = table[i];
  diag.ToDbg(u"NBL_AccessInfo[%d].ProcessId=%I32u\n", i, e.ProcessId);
  diag.ToDbg(u"NBL_AccessInfo[%d].SessionId=%I64u\n", i, e.SessionId);
  diag.ToDbg(u"NBL_AccessInfo[%d].TreeId=%I32u\n", i, e.TreeId);
  diag.ToDbg(u"NBL_AccessInfo[%d].SV_IP=%s\n", i, AddressText(e.SV_IP).text);
  diag.ToDbg(u"NBL_AccessInfo[%d].CL_IP=%s\n", i, AddressText(e.CL_IP).text);
  diag.ToDbg(u"NBL_AccessInfo[%d].SV_Port=%s\n", i, PortText(e.SV_Port).text);
  diag.ToDbg(u"NBL_AccessInfo[%d].CL_Port=%s\n", i, PortText(e.CL_Port).text);
  diag.ToDbg(u"NBL_AccessInfo[%d].ClientComputerName=%s\n", i, e.ClientComputerName);
  diag.ToDbg(u"NBL_AccessInfo[%d].ClientUserName=%s\n", i, e.ClientUserName);
  diag.ToDbg(u"NBL_AccessInfo[%d].ClusterNodeName=%s\n", i, e.ClusterNodeName);
  diag.ToDbg(u"NBL_AccessInfo[%d].SharePath=%s\n", i, e.SharePath);
}

void DumpAccessInfo(Diag& diag, const AccessInfoTable& table, int32_t i) {
  if (!diag.DbgOn(3)) return;
  diag.ToDbg(u"----------------------------\n");
  diag.ToDbg(u"NBL_AccessInfoIndex=%d\n", i);
  DumpEntryFields(diag, table, i);
  diag.ToDbg(u"----------------------------\n");
}

}  // namespace nbl
