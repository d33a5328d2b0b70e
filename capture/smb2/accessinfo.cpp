#include "capture/smb2/accessinfo.h"

#include <cstring>

#include "capture/output/diag.h"

namespace nbl {
namespace {

constexpr char kGetFunc[] = "NBL_AccessInfoGet";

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
    byConnection_[s].clear();
    counts_[s] = 0;
  }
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
  for (auto text : {&NBL_AccessInfo_ST::SharePath, &NBL_AccessInfo_ST::ClusterNodeName,
                    &NBL_AccessInfo_ST::ClientComputerName, &NBL_AccessInfo_ST::ClientUserName,
                    &NBL_AccessInfo_ST::SV_Port, &NBL_AccessInfo_ST::CL_Port,
                    &NBL_AccessInfo_ST::SV_IP, &NBL_AccessInfo_ST::CL_IP})
    U16CopyText(to.*text, from.*text, kTextUnits);
}

void AccessInfoTable::Clear(int32_t i) {
  // Every field zero and every text empty, as CopyEntry copies them: the
  // texts past their terminators are never read, so 8 KiB is not cleared at
  // every tree connect and disconnect.
  static const NBL_AccessInfo_ST kEmpty{};
  CopyEntry(records_[i], kEmpty);
  Commit(i);
}

AccessInfoTable::Key& AccessInfoTable::KeyOf(int32_t i) {
  if (static_cast<size_t>(i) >= keys_.size()) keys_.resize(static_cast<size_t>(i) + 1);
  return keys_[static_cast<size_t>(i)];
}

void AccessInfoTable::Unindex(int32_t i) {
  Key& k = KeyOf(i);
  if (k.state == 0) {
    free_.Erase(i);
  } else if (Tracked(k.state)) {
    auto c = byClient_[k.state].find(k.clientIp);
    if (c != byClient_[k.state].end()) {
      c->second.erase(i);
      if (c->second.empty()) byClient_[k.state].erase(c);
    }
    auto n = byConnection_[k.state].find(ConnView{k.clientIp, k.sessionId});
    if (n != byConnection_[k.state].end()) {
      n->second.erase(i);
      if (n->second.empty()) byConnection_[k.state].erase(n);
    }
  }
  if (k.state >= 0 && k.state < 3) --counts_[k.state];
}

void AccessInfoTable::Index(int32_t i) {
  const NBL_AccessInfo_ST& e = records_[i];
  Key& k = KeyOf(i);
  k.state = e.State;
  k.sessionId = e.SessionId;
  k.clientIp.assign(U16View(e.CL_IP, kTextUnits));
  if (k.state == 0) {
    free_.Insert(i);
  } else if (Tracked(k.state)) {
    byClient_[k.state][k.clientIp].insert(i);
    byConnection_[k.state][ConnKey{k.clientIp, k.sessionId}].insert(i);
  }
  if (k.state >= 0 && k.state < 3) ++counts_[k.state];
}

void AccessInfoTable::Commit(int32_t i) {
  // Most commits (every file request refreshes its entry) leave the keys as
  // they were: the index is then already right.
  const NBL_AccessInfo_ST& e = records_[i];
  const Key& k = KeyOf(i);
  if (k.state == e.State && k.sessionId == e.SessionId &&
      k.clientIp == U16View(e.CL_IP, kTextUnits))
    return;
  Unindex(i);
  Index(i);
}

int32_t AccessInfoTable::ClearAll(int32_t state, std::u16string_view clientIp) {
  auto c = byClient_[state].find(clientIp);
  if (c == byClient_[state].end()) return 0;
  std::set<int32_t> victims = c->second;  // Clear changes the index under us
  for (int32_t i : victims) Clear(i);
  return static_cast<int32_t>(victims.size());
}

int32_t AccessInfoTable::NBL_AccessInfoGet(uint32_t treeId, uint32_t /*processId*/,
                                           uint64_t sessionId, const U16* clientIp, int32_t mode,
                                           Diag* diag) {
  const std::u16string_view ip = clientIp ? U16View(clientIp, kTextUnits) : std::u16string_view();
  int32_t found = -1;
  switch (mode) {
    case NBL_CLR:
      return free_.Lowest();
    case NBL_WAIT:
    case NBL_FIND: {
      int32_t state = mode == NBL_WAIT ? NBL_WAIT : NBL_USE;
      auto n = byConnection_[state].find(ConnView{ip, sessionId});
      if (n != byConnection_[state].end()) found = *n->second.begin();
      break;
    }
    case NBL_USE: {
      auto n = byConnection_[NBL_USE].find(ConnView{ip, sessionId});
      if (n != byConnection_[NBL_USE].end()) {
        for (int32_t i : n->second) {
          if (records_[i].TreeId == treeId) {
            found = i;
            break;
          }
        }
      }
      break;
    }
    case NBL_DEL_WAIT:
    case NBL_DEL_USE: {
      int32_t cleared = ClearAll(mode == NBL_DEL_WAIT ? NBL_WAIT : NBL_USE, ip);
      if (diag != nullptr && diag->DbgOn(4)) {
        diag->FormatLine(mode == NBL_DEL_WAIT
                             ? u"[%hs][%d][Info]: NBL_DEL_WAIT NBL_AccessInfoIndex = %d\n"
                             : u"[%hs][%d][Info]: NBL_DEL_USE NBL_AccessInfoIndex = %d\n",
                         kGetFunc, __LINE__, cleared);
        diag->DBG_LOG_PRINT(diag->message(), 1);
      }
      return cleared;
    }
    default:
      return -1;
  }
  if (found >= 0 && diag != nullptr && diag->DbgOn(4)) {
    diag->FormatLine(mode == NBL_WAIT ? u"[%hs][%d][Info]: NBL_WAIT NBL_AccessInfoIndex = %d\n"
                                      : u"[%hs][%d][Info]: NBL_USE NBL_AccessInfoIndex = %d\n",
                     kGetFunc, __LINE__, found);
    diag->DBG_LOG_PRINT(diag->message(), 1);
  }
  return found;
}

int32_t AccessInfoTable::FindWaitingFor(const U16* clientIp, uint64_t sessionId,
                                        uint64_t messageId) const {
  auto n = byConnection_[NBL_WAIT].find(ConnView{U16View(clientIp, kTextUnits), sessionId});
  if (n == byConnection_[NBL_WAIT].end()) return -1;
  for (int32_t i : n->second)
    if (records_[i].MessageId == messageId) return i;
  return -1;
}

int32_t AccessInfoTable::ClearSession(const U16* clientIp, uint64_t sessionId) {
  const ConnKey key{std::u16string(U16View(clientIp, kTextUnits)), sessionId};
  std::set<int32_t> victims;
  for (int32_t state : {NBL_WAIT, NBL_USE}) {
    auto n = byConnection_[state].find(key);
    if (n != byConnection_[state].end()) victims.insert(n->second.begin(), n->second.end());
  }
  for (int32_t i : victims) Clear(i);
  return static_cast<int32_t>(victims.size());
}

int32_t AccessInfoTable::LeastRecentlyUsed(int64_t usedBeforeMs) const {
  // Only when the table is full; the times lie apart from the 8 KiB records,
  // so the scan stays short.
  int32_t best = -1;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (!Tracked(keys_[i].state) || lastUsedMs_[i] > usedBeforeMs) continue;
    if (best < 0 || lastUsedMs_[i] < lastUsedMs_[static_cast<size_t>(best)])
      best = static_cast<int32_t>(i);
  }
  return best;
}

AccessInfoTable::Cleared AccessInfoTable::ClearConnection(std::u16string_view clientIp,
                                                          std::u16string_view clientPort) {
  Cleared cleared;
  for (int32_t state : {NBL_WAIT, NBL_USE}) {
    auto c = byClient_[state].find(clientIp);
    if (c == byClient_[state].end()) continue;
    std::vector<int32_t> victims;
    for (int32_t i : c->second)
      if (U16View(records_[i].CL_Port, kTextUnits) == clientPort) victims.push_back(i);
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
  diag.ToDbg(u"NBL_AccessInfo[%d].SV_IP=%s\n", i, e.SV_IP);
  diag.ToDbg(u"NBL_AccessInfo[%d].CL_IP=%s\n", i, e.CL_IP);
  diag.ToDbg(u"NBL_AccessInfo[%d].SV_Port=%s\n", i, e.SV_Port);
  diag.ToDbg(u"NBL_AccessInfo[%d].CL_Port=%s\n", i, e.CL_Port);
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
