#include "capture/fileaccess/wireopens.h"

#include "capture/output/accessrow.h"

namespace nbl {
namespace {

constexpr uint64_t kRelated = UINT64_MAX;  // the FileId a related compound request names

}  // namespace

uint64_t WireOpens::Create(const std::u16string& client, uint64_t session, uint64_t messageId,
                           std::u16string_view name, uint32_t createOptions) {
  while (opens_.size() >= capacity_) Evict();
  const uint64_t n = next_++;
  Entry& e = opens_[n];
  e.open.name = name;
  e.open.deleteOnClose = (createOptions & kFileDeleteOnClose) != 0;
  e.pending = MsgKey{client, session, messageId};
  byMessage_[*e.pending] = n;
  lastCreate_[SessionKey{client, session}] = n;
  return n;
}

void WireOpens::Response(const std::u16string& client, uint64_t session, uint64_t messageId,
                         uint32_t status, uint32_t createAction, const FileId& fileId) {
  auto it = byMessage_.find(MsgKey{client, session, messageId});
  if (it == byMessage_.end()) return;
  auto e = opens_.find(it->second);
  byMessage_.erase(it);
  if (e == opens_.end()) return;
  e->second.pending.reset();
  WireOpen& o = e->second.open;
  o.answered = true;
  o.status = status;
  o.createAction = createAction;
  if (status != 0) return;
  e->second.id = IdKey{client, session, fileId.first, fileId.second};
  byFileId_[*e->second.id] = e->first;
}

std::optional<uint64_t> WireOpens::NumberOf(const std::u16string& client, uint64_t session,
                                            const FileId& fileId) {
  if (fileId.first == kRelated && fileId.second == kRelated) {
    auto it = lastCreate_.find(SessionKey{client, session});
    if (it != lastCreate_.end()) return it->second;
    return std::nullopt;
  }
  auto it = byFileId_.find(IdKey{client, session, fileId.first, fileId.second});
  if (it != byFileId_.end()) return it->second;
  return std::nullopt;
}

WireOpen* WireOpens::ByFileId(const std::u16string& client, uint64_t session,
                              const FileId& fileId) {
  auto n = NumberOf(client, session, fileId);
  return n ? ByNumber(*n) : nullptr;
}

WireOpen* WireOpens::ByNumber(uint64_t number) {
  auto it = opens_.find(number);
  return it == opens_.end() ? nullptr : &it->second.open;
}

void WireOpens::Evict() {
  auto it = opens_.begin();
  if (it->second.pending) byMessage_.erase(*it->second.pending);
  if (it->second.id) byFileId_.erase(*it->second.id);
  for (auto l = lastCreate_.begin(); l != lastCreate_.end();)
    l = l->second == it->first ? lastCreate_.erase(l) : std::next(l);
  opens_.erase(it);
  ++evicted_;
}

std::optional<int32_t> WireKind(const WireOpen& o) {
  if (!o.answered) return std::nullopt;
  if (o.status != 0) return kStatusNotFind;  // the file was not there, or not to be had
  if (o.deleted || o.deleteOnClose || o.renamed) return kStatusDelete;  // its name is gone
  if (o.createAction == kFileCreated) return kStatusNew;
  if (o.createAction == kFileOverwritten || o.createAction == kFileSuperseded || o.wrote)
    return kStatusWrite;
  return kStatusView;
}

}  // namespace nbl
