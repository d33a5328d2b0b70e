/*
 * Keeps a row file writable through failures without losing rows silently. Write puts any kept
 * rows ahead of the new batch and writes them whole. When the open or the write fails, Keep holds
 * the batch within keptLimit_ rows or counts it as dropped, and failing_ with lastTryMs_ spaces
 * out further tries. needsOpen_ carries a failed reopen forward so that Write opens first; Close
 * makes one last try and counts the leftovers as dropped, and ReportRowWrite turns each result
 * into log lines.
 */
#include "capture/output/rowfile.h"

#include "platform/clock.h"

namespace nbl {

// This first open never writes the header; only OpenAt, used for every later open, does.
bool RowFile::Open(const char* path, int* err) {
  path_ = path;
  needsOpen_ = false;
  if (!file_.Open(path, err)) return false;
  size_ = file_.Size();
  return true;
}

bool RowFile::OpenAt(int* err) {
  if (!file_.Open(path_.c_str(), err)) return false;
  size_ = file_.Size();
  // Only a new or empty file gets the header; if writing it fails the file is closed, so the next
  // Write opens it and tries again.
  if (size_ > 0 || header_.empty()) return true;
  long written = 0;
  if (!file_.WriteWhole(header_.data(), header_.size(), &written, err)) {
    file_.Close();
    return false;
  }
  size_ = header_.size();
  return true;
}

void RowFile::Keep(std::string_view bytes, uint64_t rows, RowWriteResult* r) {
  if (rows == 0) return;
  // A batch is kept whole or dropped whole: with a limit of 100000 and 99990 rows kept, a batch of
  // 20 is dropped and counted. A limit of 0 drops every batch.
  if (keptRows_ + rows > keptLimit_) {
    dropped_ += rows;
    r->droppedNow += rows;
    return;
  }
  kept_.append(bytes);
  keptRows_ += rows;
}

RowWriteResult RowFile::Write(std::string_view bytes, uint64_t rows) {
  RowWriteResult r;
  auto fail = [&](int err) {
    r.err = err;
    r.began = !failing_;
    if (!failing_) lastTryMs_ = SystemNowMs();
    failing_ = true;
    Keep(bytes, rows, &r);
    r.rowsKept = keptRows_;
    return r;
  };
  if (failing_ && retryMs_ > 0) {
    const int64_t now = SystemNowMs();
    if (now - lastTryMs_ < retryMs_) {
      Keep(bytes, rows, &r);
      r.rowsKept = keptRows_;
      return r;
    }
    lastTryMs_ = now;
  }
  if (needsOpen_ || !file_.is_open()) {
    int err = 0;
    if (path_.empty() || !OpenAt(&err)) return fail(err);
    needsOpen_ = false;
  }
  // An empty batch with nothing kept only opens the file.
  if (bytes.empty() && kept_.empty()) {
    r.written = true;
    return r;
  }
  std::string joined;
  std::string_view all = bytes;
  // Kept rows are copied ahead of the new batch so that one WriteWhole carries both, in order.
  if (!kept_.empty()) {
    joined = kept_;
    joined.append(bytes);
    all = joined;
  }
  long written = 0;
  int err = 0;
  if (!file_.WriteWhole(all.data(), all.size(), &written, &err)) return fail(err);
  size_ += all.size();
  r.written = true;
  if (failing_) {
    r.recovered = true;
    r.rowsWrittenLate = keptRows_;
    failing_ = false;
  }
  kept_.clear();
  keptRows_ = 0;
  return r;
}

bool RowFile::Reopen(int* err) {
  file_.Close();
  needsOpen_ = !OpenAt(err);
  return !needsOpen_;
}

bool RowFile::SetAside(const char* newPath, int* err) {
  file_.Close();
  const bool moved = RenameNoReplace(path_.c_str(), newPath, err);
  int openErr = 0;
  needsOpen_ = !OpenAt(&openErr);
  return moved;
}

RowWriteResult RowFile::Close() {
  RowWriteResult r;
  lastTryMs_ = 0;  // the last chance: tried whatever the interval
  if (!kept_.empty()) r = Retry();
  if (keptRows_ > 0) {
    dropped_ += keptRows_;
    r.droppedNow += keptRows_;
    kept_.clear();
    keptRows_ = 0;
  }
  file_.Close();
  return r;
}

void ReportRowWrite(Diag& diag, const char* what, const RowWriteResult& r, uint64_t keptLimit,
                    uint64_t droppedTotal) {
  if (r.began) {
    diag.ToBoth(
        u"[%hs][%d][Err]: %hs cannot be written (%d) : rows are kept in memory, at most %llu, "
        u"until it can\n",
        kMainFunc, __LINE__, what, r.err, keptLimit);
    diag.Con(u"ERROR : %hs cannot be written (%d) : rows are kept until it can\n", what, r.err);
  }
  // dropped_ only grows, so this holds just for the write in which rows were first dropped; later
  // drops add no line.
  if (r.droppedNow > 0 && droppedTotal == r.droppedNow) {
    diag.ToBoth(
        u"[%hs][%d][Err]: %hs : more than %llu rows wait : further rows are dropped and "
        u"counted\n",
        kMainFunc, __LINE__, what, keptLimit);
    diag.Con(u"ERROR : %hs : more than %llu rows wait : rows are dropped\n", what, keptLimit);
  }
  if (r.recovered) {
    diag.ToBoth(
        u"[%hs][%d][Info]: %hs written again : %llu kept rows written late, %llu rows dropped "
        u"so far\n",
        kMainFunc, __LINE__, what, r.rowsWrittenLate, droppedTotal);
    diag.Con(u"INFO : %hs written again : %llu kept rows written late, %llu rows dropped so far\n",
             what, r.rowsWrittenLate, droppedTotal);
  }
  // Whoever watches the console (the journal, a service log) learns it now.
  if (r.began || r.recovered || (r.droppedNow > 0 && droppedTotal == r.droppedNow))
    diag.FlushConsole();
}

}  // namespace nbl
