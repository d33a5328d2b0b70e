/*
 * Counts the rows the pipeline writes, passes frames through unchanged while estimating how far
 * the file has been read, and prints the end-of-replay summary. RowTally is a RowSink that sees
 * every written row; ProgressSource wraps another FrameSource and, on each Next, counts the frame
 * and its estimated file bytes, now and then rewriting a progress line that also shows the tally's
 * row count. ProgressSource holds a reference to the tally, so the tally has to outlive it.
 * PrintSummary reads both of them, along with the application's layers, once playing has ended.
 */
#include "tools/replay/summary.h"

#include <utility>

#include "capture/fileaccess/counts.h"
#include "capture/frame/counts.h"
#include "capture/smb2/counts.h"
#include "capture/wire/counts.h"
#include "platform/codepage.h"

namespace nbl {

// Only actions below 3 are counted by action. Access kinds are counted only for file rows with a
// status from 0 through kStatusDenied, the size of byStatus. A non-file Access row is a tree
// access.
void RowTally::Write(const AccessRow& row) {
  ++rows;
  const auto action = static_cast<size_t>(row.action);
  if (action < 3) ++byAction[action];
  if (row.fileAccess && row.status >= 0 && row.status <= kStatusDenied)
    ++byStatus[row.status];
  else if (!row.fileAccess && row.action == RowAction::kAccess)
    ++treeAccess;
  // A single row lands in one set, but a session whose rows are named in different ways lands in
  // several; SessionsInRows counts the union.
  if (row.userName.empty())
    unnamedSessions.insert(row.sessionId);
  else
    (row.userFromWire ? wireNamedSessions : namedSessions).insert(row.sessionId);
}

ProgressSource::ProgressSource(std::unique_ptr<FrameSource> inner, uint64_t fileBytes,
                               std::FILE* out, const RowTally& tally)
    : inner_(std::move(inner)), fileBytes_(fileBytes), out_(out), tally_(tally) {}

int ProgressSource::Next(FrameHeader* header, const uint8_t** data) {
  const int rc = inner_->Next(header, data);
  if (rc == 1) {
    ++frames_;
    // For example, a frame with caplen 60 adds 76. Together with the 24-byte file header that
    // bytes_ starts at, this estimates the bytes read for a pcap file.
    bytes_ += 16 + header->caplen;  // a pcap record: its header and the captured bytes
    // The clock is read every 4096 frames, the line rewritten twice a second.
    if (out_ != nullptr && (frames_ & 4095) == 0) {
      // The mask is zero only on every 4096th frame, so the clock is read that rarely. The 500 ms
      // check then limits how often the line is rewritten.
      const auto now = std::chrono::steady_clock::now();
      if (now - lastShown_ >= std::chrono::milliseconds(500)) {
        lastShown_ = now;
        Show(false);
      }
    }
  } else if (rc < 0 && out_ != nullptr && shown_) {
    // A negative code is the end or a failure. The closing line, with its newline, is written only
    // if a line was shown before, so a short replay prints no progress at all.
    Show(true);
  }
  return rc;
}

double ProgressSource::Seconds() const {
  // Measured from construction, so the time before the first frame counts as well.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressSource::Show(bool last) {
  // The byte estimate can exceed the file size for formats other than pcap, so it is clamped. With
  // a file size of 0 (unknown), the share shows as 100.
  const uint64_t read = bytes_ < fileBytes_ ? bytes_ : fileBytes_;
  const double share =
      fileBytes_ > 0 ? 100.0 * static_cast<double>(read) / static_cast<double>(fileBytes_) : 100.0;
  const double seconds = Seconds();
  const double rate = seconds > 0 ? static_cast<double>(frames_) / seconds : 0;
  // The last line always shows 100 % and the full size, even when the estimate ended below it.
  std::fprintf(out_, "\r%5.1f %% %.1f of %.1f MB, %.0f frames/s, %llu rows%s", last ? 100.0 : share,
               static_cast<double>(last ? fileBytes_ : read) / 1e6,
               static_cast<double>(fileBytes_) / 1e6, rate,
               static_cast<unsigned long long>(tally_.rows), last ? "\n" : "   ");
  std::fflush(out_);
  shown_ = true;
}

namespace {

CountLine RowCounts(const RowTally& t) {
  return {.counts = {
              {u"rows ", t.rows},
              {u": Connect ", t.byAction[0]},
              {u", Access ", t.byAction[1]},
              {u" (of them tree connects ", t.treeAccess},
              {u"), DisConnect ", t.byAction[2]},
          }};
}

CountLine FileRowCounts(const RowTally& t) {
  return {.counts = {
              {u"file rows by access: New ", t.byStatus[kStatusNew]},
              {u", View ", t.byStatus[kStatusView]},
              {u", Write ", t.byStatus[kStatusWrite]},
              {u", Open ", t.byStatus[kStatusOpen]},
              {u", Delete ", t.byStatus[kStatusDelete]},
              {u", Rename ", t.byStatus[kStatusRename]},
              {u", NotFind ", t.byStatus[kStatusNotFind]},
              {u", Denied ", t.byStatus[kStatusDenied]},
          }};
}

CountLine SessionsInRows(const RowTally& t) {
  // A session whose rows were named in more than one way counts once in the total.
  std::set<uint64_t> all(t.namedSessions);
  all.insert(t.wireNamedSessions.begin(), t.wireNamedSessions.end());
  all.insert(t.unnamedSessions.begin(), t.unnamedSessions.end());
  return {.counts = {
              {u"sessions in rows ", all.size()},
              {u": named from the server's list ", t.namedSessions.size()},
              {u", from the wire ", t.wireNamedSessions.size()},
              {u", unnamed ", t.unnamedSessions.size()},
          }};
}

// Rows the access log or the JSON Lines log could not take; none when all were written.
CountLines RowsNotWritten(const Nimbrel& app) {
  // An empty list makes PrintSummary print no line for this entry.
  if (app.accessLog.rowsLost() + app.json.rowsLost() == 0) return {};
  return {{.counts = {
               {u"rows not written: access log ", app.accessLog.rowsLost()},
               {u", JSON Lines ", app.json.rowsLost()},
           }}};
}

}  // namespace

void PrintSummary(std::FILE* out, const Nimbrel& app, const RowTally& t,
                  const ProgressSource& source) {
  const double seconds = source.Seconds();
  std::fprintf(out, "== summary\n");
  // A file holds what was captured: no capture library dropped any of it.
  std::fprintf(out,
               "frames %llu in %.1f s (%.0f frames/s), SMB2 messages %llu; a file has no frames "
               "dropped by a capture library\n",
               static_cast<unsigned long long>(source.frames()), seconds,
               seconds > 0 ? static_cast<double>(source.frames()) / seconds : 0.0,
               static_cast<unsigned long long>(app.smb2Frames));
  // Each entry is a line of the summary: its prefix and the report's lines it
  // joins; an entry without lines (no IP fragments, say) is no line.
  const char* const kDecoder = "decoder: ";
  // Builders that return a single CountLine are wrapped in braces. Those that return CountLines
  // are used as they are and may be empty.
  const std::pair<const char*, CountLines> lines[] = {
      {"", {RowCounts(t)}},
      {"", {FileRowCounts(t)}},
      {"", {AnswerCounts(app.fileAccess)}},
      {"", {SessionsInRows(t)}},
      {kDecoder, {PduCounts(app.framer)}},
      {kDecoder, {MessageCounts(app)}},
      {kDecoder, {UnseenCounts(app)}},
      {kDecoder, {AcknowledgementCounts(app.framer)}},
      {"", {TreeCounts(app.tracking)}},
      {kDecoder, ReassemblyCounts(app.frags)},
      {"", {WireIdentityCounts(app.tracking.wireIds)}},
      {"", {UserCounts(app.tracking)}},
      {"", ServerListCounts(app.tracking.server)},
      {"", AlertCounts(app.alerts, true)},
      {"", RowsNotWritten(app)},
      {"", SyslogCounts(app.syslog.get())},
  };
  // The joined report text is wide. It is converted to the system code page before printing, after
  // the entry's prefix.
  for (const auto& [prefix, joined] : lines)
    if (!joined.empty())
      std::fprintf(out, "%s%s\n", prefix, WideToSystem(SummaryText(joined)).c_str());
}

}  // namespace nbl
