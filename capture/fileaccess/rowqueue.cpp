#include "capture/fileaccess/rowqueue.h"

#include <utility>

#include "capture/smb2/clients.h"
#include "capture/wire/endpoints.h"
#include "capture/wire/framevalues.h"

namespace nbl {
namespace {

// More waiting rows than this (a flood of requests within the delay, or a
// server list that keeps them waiting) are written at once, named as well as
// can be then, rather than held without bound.
constexpr size_t kMostWaiting = 4096;
constexpr size_t kSpareJobs = 64;

// The row's columns that its session gives.
void Name(AccessRow& row, const RowIdentity& id) {
  row.clientName = id.clientName;
  row.userName = id.session.user;
  row.userFromWire = id.session.source == IdentitySource::kWire;
  row.clientType = id.session.clientType;
  row.idleTime = id.session.idleTime;
  row.sessionTime = id.session.sessionTime;
}

}  // namespace

void RowQueue::Take(AccessRow&& row) {
  Item item;
  item.frameMs = CaptureMs(row.sec, row.usec);
  item.row = std::make_unique<AccessRow>(std::move(row));
  items_.push_back(std::move(item));
  Release(items_.back().frameMs, false);
  if (items_.size() <= kMostWaiting) return;
  while (items_.size() > kMostWaiting) WriteFront(INT64_MAX, true);
  out_.Flush();
}

std::unique_ptr<FileRowJob> RowQueue::NewJob() {
  if (spare_.empty()) return std::make_unique_for_overwrite<FileRowJob>();
  std::unique_ptr<FileRowJob> job = std::move(spare_.back());
  spare_.pop_back();
  return job;
}

void RowQueue::SubmitFile(std::unique_ptr<FileRowJob> job) {
  Item item;
  item.frameMs = CaptureMs(job->sec, job->usec);
  item.dueMs = item.frameMs + kExamineDelayMs;
  fa_.awaiting.Add(*job);
  item.file = std::move(job);
  items_.push_back(std::move(item));
  if (items_.size() <= kMostWaiting) return;
  while (items_.size() > kMostWaiting) WriteFront(INT64_MAX, true);
  out_.Flush();
}

bool RowQueue::Due(const Item& item, int64_t nowMs) {
  if (!item.file) return true;
  if (item.dueMs > nowMs) return false;
  if (item.file->answered || nowMs == INT64_MAX) return true;
  return nowMs - item.frameMs >= (item.file->interim ? kPendingAnswerWaitMs : kAnswerWaitMs);
}

void RowQueue::Release(int64_t nowMs, bool force) {
  bool any = false;
  while (!items_.empty() && Due(items_.front(), nowMs) && WriteFront(nowMs, force)) any = true;
  if (any) out_.Flush();
}

bool RowQueue::WriteFront(int64_t nowMs, bool force) {
  Item& front = items_.front();
  RowTree* tree = front.file ? &front.file->tree : nullptr;
  // The server's lists name clients by their address texts.
  const std::u16string_view client = tree != nullptr ? EndTextOf(tree->CL_Text, tree->CL_IP)
                                                     : std::u16string_view(front.row->clientIp);
  const uint64_t session = tree != nullptr ? tree->SessionId : front.row->sessionId;
  RowIdentity& id = identity_;
  if (!IdentifyRow(fa_.tracking, client, session, front.frameMs, nowMs, force, id)) return false;
  Item item = std::move(front);
  items_.pop_front();
  if (item.file) {
    if (!item.file->answered) {
      fa_.awaiting.Erase(*item.file);
      ++fa_.answersNotSeen;
    }
    WriteAccessRow(fa_, *item.file, id, out_);
    if (item.file->open != 0) fa_.opens.RowWritten(item.file->open);
    if (spare_.size() < kSpareJobs) spare_.push_back(std::move(item.file));
  } else {
    Name(*item.row, id);
    out_.Write(*item.row);
  }
  return true;
}

}  // namespace nbl
