#include "capture/fileaccess/wireopens.h"

#include "capture/output/accessrow.h"

namespace nbl {
namespace {

constexpr uint64_t kRelated = UINT64_MAX;  // the FileId a related compound request names

}  // namespace

WireOpens::Session* WireOpens::Find(const IpAddress& client, uint64_t session) {
  auto it = sessions_.find(SessionKey{client, session});
  return it == sessions_.end() ? nullptr : &it->second;
}

uint64_t WireOpens::Create(const IpAddress& client, uint64_t session, uint64_t messageId,
                           std::u16string_view name, uint32_t createOptions) {
  while (opens_.size() >= capacity_) Evict();
  Trim();  // the closed opens behind the one that went
  auto s = sessions_.find(SessionKey{client, session});
  if (s == sessions_.end())
    s = sessions_.emplace(SessionKey{client, session}, Session{nextSession_++}).first;
  const uint64_t n = first_ + opens_.size();
  Entry& e = opens_.emplace_back();
  e.open.name = name;
  e.open.deleteOnClose = (createOptions & kFileDeleteOnClose) != 0;
  e.session = &*s;
  e.messageId = messageId;
  ++s->second.opens;
  s->second.lastCreate = n;
  byMessage_[IdKey{s->second.id, messageId, 0}] = n;
  return n;
}

void WireOpens::Response(const IpAddress& client, uint64_t session, uint64_t messageId,
                         uint32_t status, uint32_t createAction, const FileId& fileId) {
  const Session* s = Find(client, session);
  if (s == nullptr) return;
  const IdKey key{s->id, messageId, 0};
  const uint64_t* found = byMessage_.Find(key);
  if (found == nullptr) return;
  const uint64_t n = *found;
  byMessage_.Erase(key);
  if (n < first_ || n - first_ >= opens_.size()) return;
  Entry& e = opens_[n - first_];
  e.pending = false;
  WireOpen& o = e.open;
  o.answered = true;
  o.status = status;
  o.createAction = createAction;
  if (status != 0) return;
  e.hasId = true;
  e.fileId = fileId;
  byFileId_[IdKey{s->id, fileId.first, fileId.second}] = n;
}

std::optional<uint64_t> WireOpens::NumberOf(const IpAddress& client, uint64_t session,
                                            const FileId& fileId) {
  const Session* s = Find(client, session);
  if (s == nullptr) return std::nullopt;
  if (fileId.first == kRelated && fileId.second == kRelated) {
    if (s->lastCreate != 0) return s->lastCreate;
    return std::nullopt;
  }
  if (const uint64_t* n = byFileId_.Find(IdKey{s->id, fileId.first, fileId.second})) return *n;
  return std::nullopt;
}

WireOpen* WireOpens::ByFileId(const IpAddress& client, uint64_t session, const FileId& fileId) {
  auto n = NumberOf(client, session, fileId);
  return n ? ByNumber(*n) : nullptr;
}

WireOpen* WireOpens::ByNumber(uint64_t number) {
  if (number < first_ || number - first_ >= opens_.size()) return nullptr;
  return &opens_[number - first_].open;
}

// An open's index entries go only where they still name this open (a
// MessageId or FileId used again names the newer one).
void WireOpens::Unindex(Entry& e, uint64_t n) {
  Session& s = e.session->second;
  if (e.pending) {
    const IdKey key{s.id, e.messageId, 0};
    const uint64_t* at = byMessage_.Find(key);
    if (at != nullptr && *at == n) byMessage_.Erase(key);
    e.pending = false;
  }
  if (e.hasId) {
    const IdKey key{s.id, e.fileId.first, e.fileId.second};
    const uint64_t* at = byFileId_.Find(key);
    if (at != nullptr && *at == n) byFileId_.Erase(key);
    e.hasId = false;
  }
  if (s.lastCreate == n) s.lastCreate = 0;
}

// The oldest open goes; counted when its handle was still open.
void WireOpens::Evict() {
  Entry& e = opens_.front();
  Unindex(e, first_);
  if (!e.closed) ++evicted_;
  if (--e.session->second.opens == 0) {
    const SessionKey key = e.session->first;  // not a reference into the node it erases
    sessions_.erase(key);
  }
  opens_.pop_front();
  ++first_;
}

void WireOpens::Close(uint64_t n) {
  if (n < first_ || n - first_ >= opens_.size()) return;
  Entry& e = opens_[n - first_];
  Unindex(e, n);
  e.closed = true;
  if (e.rows == 0) std::u16string().swap(e.open.name);
  Trim();
}

void WireOpens::Trim() {
  while (!opens_.empty() && opens_.front().closed && opens_.front().rows == 0) Evict();
}

void WireOpens::RowWaits(uint64_t open) {
  if (open >= first_ && open - first_ < opens_.size()) ++opens_[open - first_].rows;
}

void WireOpens::RowWritten(uint64_t open) {
  if (open < first_ || open - first_ >= opens_.size()) return;
  Entry& e = opens_[open - first_];
  if (e.rows > 0) --e.rows;
  if (e.closed && e.rows == 0) {
    std::u16string().swap(e.open.name);
    Trim();
  }
}

void WireOpens::Change(const IpAddress& client, uint64_t session, uint64_t messageId, uint64_t open,
                       WireChange change) {
  const ChangeKey key{SessionKey{client, session}, messageId};
  changes_[key] = PendingChange{open, change};
  changeOrder_.push_back(key);
  // Answers come in milliseconds; requests never answered (or keys used again)
  // go oldest first, so that the table stays bounded.
  while (changeOrder_.size() > capacity_) {
    if (changes_.Erase(changeOrder_.front())) ++changesUnanswered_;
    changeOrder_.pop_front();
  }
}

void WireOpens::ChangeAnswered(const IpAddress& client, uint64_t session, uint64_t messageId,
                               uint32_t status) {
  const ChangeKey key{SessionKey{client, session}, messageId};
  const PendingChange* found = changes_.Find(key);
  if (found == nullptr) return;
  const PendingChange c = *found;
  changes_.Erase(key);
  if (changes_.empty()) changeOrder_.clear();
  if (status != 0) return;
  WireOpen* o = ByNumber(c.open);
  if (o == nullptr) return;
  switch (c.change) {
    case WireChange::kWrote:
      o->wrote = true;
      break;
    case WireChange::kDeleted:
      o->deleted = true;
      break;
    case WireChange::kKept:
      o->deleted = false;
      break;
    case WireChange::kRenamed:
      o->renamed = true;
      break;
    case WireChange::kClosed:
      Close(c.open);
      break;
    case WireChange::kNone:
      break;
  }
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
