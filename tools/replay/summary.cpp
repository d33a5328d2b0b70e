#include "tools/replay/summary.h"

namespace nbl {

void RowTally::Write(const AccessRow& row) {
  ++rows;
  const auto action = static_cast<size_t>(row.action);
  if (action < 3) ++byAction[action];
  if (row.fileAccess && row.status >= 0 && row.status <= kStatusDenied)
    ++byStatus[row.status];
  else if (!row.fileAccess && row.action == RowAction::kAccess)
    ++treeAccess;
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
    bytes_ += 16 + header->caplen;  // a pcap record: its header and the captured bytes
    // The clock is read every 4096 frames, the line rewritten twice a second.
    if (out_ != nullptr && (frames_ & 4095) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastShown_ >= std::chrono::milliseconds(500)) {
        lastShown_ = now;
        Show(false);
      }
    }
  } else if (rc < 0 && out_ != nullptr && shown_) {
    Show(true);
  }
  return rc;
}

double ProgressSource::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressSource::Show(bool last) {
  const uint64_t read = bytes_ < fileBytes_ ? bytes_ : fileBytes_;
  const double share =
      fileBytes_ > 0 ? 100.0 * static_cast<double>(read) / static_cast<double>(fileBytes_) : 100.0;
  const double seconds = Seconds();
  const double rate = seconds > 0 ? static_cast<double>(frames_) / seconds : 0;
  std::fprintf(out_, "\r%5.1f %% %.1f of %.1f MB, %.0f frames/s, %llu rows%s", last ? 100.0 : share,
               static_cast<double>(last ? fileBytes_ : read) / 1e6,
               static_cast<double>(fileBytes_) / 1e6, rate,
               static_cast<unsigned long long>(tally_.rows), last ? "\n" : "   ");
  std::fflush(out_);
  shown_ = true;
}

void PrintSummary(std::FILE* out, const Nimbrel& app, const RowTally& t,
                  const ProgressSource& source) {
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const double seconds = source.Seconds();
  std::fprintf(out, "== summary\n");
  // A file holds what was captured: no capture library dropped any of it.
  std::fprintf(out,
               "frames %llu in %.1f s (%.0f frames/s), SMB2 messages %llu; a file has no frames "
               "dropped by a capture library\n",
               u(source.frames()), seconds,
               seconds > 0 ? static_cast<double>(source.frames()) / seconds : 0.0,
               u(app.smb2Frames));
  std::fprintf(out,
               "rows %llu: Connect %llu, Access %llu (of them tree connects %llu), "
               "DisConnect %llu\n",
               u(t.rows), u(t.byAction[0]), u(t.byAction[1]), u(t.treeAccess), u(t.byAction[2]));
  std::fprintf(out,
               "file rows by access: New %llu, View %llu, Write %llu, Open %llu, Delete %llu, "
               "Rename %llu, NotFind %llu, Denied %llu\n",
               u(t.byStatus[kStatusNew]), u(t.byStatus[kStatusView]), u(t.byStatus[kStatusWrite]),
               u(t.byStatus[kStatusOpen]), u(t.byStatus[kStatusDelete]),
               u(t.byStatus[kStatusRename]), u(t.byStatus[kStatusNotFind]),
               u(t.byStatus[kStatusDenied]));
  const FileAccess& fa = app.fileAccess;
  std::fprintf(out,
               "refused by the server: tree connects %llu, opens and renames %llu; rows without "
               "a share %llu; rows without the server's answer %llu\n",
               u(app.tracking.treeConnectsRefused), u(fa.rowsRefused), u(fa.rowsWithoutShare),
               u(fa.answersNotSeen));
  // A session whose rows were named in more than one way counts once in the total.
  std::set<uint64_t> all(t.namedSessions);
  all.insert(t.wireNamedSessions.begin(), t.wireNamedSessions.end());
  all.insert(t.unnamedSessions.begin(), t.unnamedSessions.end());
  std::fprintf(out,
               "sessions in rows %llu: named from the server's list %llu, from the wire %llu, "
               "unnamed %llu\n",
               u(all.size()), u(t.namedSessions.size()), u(t.wireNamedSessions.size()),
               u(t.unnamedSessions.size()));
  const FramerCounters& f = app.framer.counters();
  const ChainCounters& c = app.chain;
  const WireCounters& w = app.wire;
  std::fprintf(out,
               "decoder: PDUs %llu (over several segments %llu, longer than kept %llu), resyncs "
               "%llu, PDUs lost %llu, bytes unseen %llu, retransmissions %llu, flows evicted "
               "%llu, flows expired %llu\n",
               u(f.pdus), u(f.spanning), u(f.cut), u(f.resyncs), u(f.lostPdus), u(f.gapBytes),
               u(f.retransmitted), u(f.flowsEvicted), u(f.flowsExpired));
  std::fprintf(out,
               "decoder: compounds %llu, broken chains %llu, truncated %llu; not audited: "
               "encrypted %llu, compressed %llu, SMB1 %llu; frames without TCP %llu, PDUs that "
               "were no SMB %llu\n",
               u(c.compounds), u(c.badLinks), u(c.truncated), u(w.encrypted), u(w.compressed),
               u(w.smb1), u(w.notTcp), u(w.otherPdus));
  std::fprintf(out,
               "decoder: segments held for the receiver's acknowledgement %llu (never "
               "acknowledged %llu); ignored as the receiver would: outside its window %llu, bad "
               "checksums %llu, acknowledgements of unseen bytes %llu, RST and FIN outside the "
               "stream %llu\n",
               u(f.held), u(app.framer.NeverAcknowledged()), u(f.outsideWindow), u(f.badChecksums),
               u(f.acksIgnored), u(f.resetsIgnored));
  const Tracking& tr = app.tracking;
  std::fprintf(out,
               "trees let go: with their connection %llu, idlest for room %llu; tree connects "
               "never answered %llu; trees not followed for room %llu\n",
               u(tr.treesEndedWithConnection), u(tr.treesLetGoForRoom),
               u(tr.treeConnectsUnanswered), u(tr.treesNotFollowed));
  const ReassemblyCounters& r = app.frags.counters();
  if (r.fragments > 0)
    std::fprintf(out,
                 "decoder: IP fragments %llu (duplicates %llu), datagrams reassembled %llu, still "
                 "pending %llu, bytes held %llu; dropped: overlapping %llu, timed out %llu, "
                 "evicted %llu, too many fragments %llu, too large %llu, malformed %llu, cut by "
                 "the snapshot length %llu\n",
                 u(r.fragments), u(r.duplicates), u(r.reassembled), u(app.frags.pending()),
                 u(r.bytesHeld), u(r.overlaps), u(r.timedOut), u(r.evicted), u(r.tooManyFragments),
                 u(r.tooLarge), u(r.malformed), u(r.cut));
  if (app.accessLog.rowsLost() + app.json.rowsLost() > 0)
    std::fprintf(out, "rows not written: access log %llu, JSON Lines %llu\n",
                 u(app.accessLog.rowsLost()), u(app.json.rowsLost()));
}

}  // namespace nbl
