/*
 * Builds the first lines of the end-of-run report from the program's counters and the frame
 * source, then gathers every layer's lines in report order. Each line is a list of label and count
 * pairs. Where a count cannot be given, the line carries a tail text instead.
 */
#include "capture/frame/counts.h"

#include "capture/fileaccess/counts.h"
#include "capture/smb2/counts.h"

namespace nbl {

CountLine CaptureCounts(const Nimbrel& app, FrameSource& source) {
  CountLine line{.counts = {{u"frames ", app.framesSeen}, {u", SMB2 ", app.smb2Frames}}};
  const long long dropped = source.Dropped();
  // A negative Dropped means the source cannot tell. The tail then separates a live capture (not
  // known) from a file (none).
  if (dropped >= 0)
    line.counts.emplace_back(u", dropped by the capture library ", dropped);
  else  // a capture file holds what was captured; only a live capture can drop
    line.tail = source.IsLive() ? u", dropped by the capture library: not known"
                                : u", dropped by the capture library: none in a file";
  return line;
}

CountLine MessageCounts(const Nimbrel& app) {
  const ChainCounters& c = app.chain;
  const WireCounters& w = app.wire;
  // Messages whose header, path or name lay beyond the captured bytes.
  const uint64_t truncated =
      c.truncated + app.tracking.pathsNotCaptured + app.fileAccess.namesNotCaptured;
  return {.counts = {
              {u"compounds ", c.compounds},
              {u", truncated messages ", truncated},
              {u", broken chains ", c.badLinks},
              {u", not audited: encrypted ", w.encrypted},
              {u", compressed ", w.compressed},
              {u", SMB1 ", w.smb1},
              {u"; frames without TCP ", w.notTcp},
          }};
}

CountLine UnseenCounts(const Nimbrel& app) {
  const WireCounters& w = app.wire;
  return {.counts = {
              {u"frames without TCP: fragments ", w.fragments},
              {u", cut in their headers ", w.truncatedHeaders},
              {u"; PDUs that were no SMB ", w.otherPdus},
              {u"; flows expired ", app.framer.counters().flowsExpired},
              {u"; opens forgotten ", app.fileAccess.opens.evicted()},
          }};
}

CountLines EndOfRunCounts(const Nimbrel& app, FrameSource& source) {
  CountLines lines;
  // The order of these pushes is the order of the report.
  lines.push_back(CaptureCounts(app, source));
  lines.push_back(PduCounts(app.framer));
  lines.push_back(MessageCounts(app));
  lines.push_back(UnseenCounts(app));
  lines.push_back(AcknowledgementCounts(app.framer));
  lines.push_back(TreeCounts(app.tracking));
  // Layers that return CountLines may give no lines at all. append splices them in place, so such
  // a layer adds nothing to the report.
  auto append = [&lines](const CountLines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
  };
  append(ReassemblyCounts(app.frags));  // only where there were fragments
  lines.push_back(WireIdentityCounts(app.tracking.wireIds));
  lines.push_back(UserCounts(app.tracking));
  append(ServerListCounts(app.tracking.server));  // only where lists were taken
  lines.push_back(AnswerCounts(app.fileAccess));
  append(AlertCounts(app.alerts, false));  // only where alerts were raised
  append(SyslogCounts(app.syslog.get()));  // only where rows go to a collector
  return lines;
}

}  // namespace nbl
