/*
 * Turns the framer's and reassembler's counters into text for the end-of-run report and the replay
 * summary. Each layer function builds CountLines of name/value pairs. ReportText and SummaryText
 * print them through the one loop in AppendCounts, which differs only in skipping report-only
 * counts for the summary.
 */
#include "capture/wire/counts.h"

#include "platform/text.h"

namespace nbl {

namespace {

void AppendCounts(const CountLine& line, bool summary, std::u16string* text) {
  for (const Count& c : line.counts) {
    // In the summary, a kReportOnly counter is left out, its words and value both.
    if (summary && c.shown == Shown::kReportOnly) continue;
    *text += c.name;
    *text += AsciiToU16(c.isSigned ? std::to_string(static_cast<int64_t>(c.value))
                                   : std::to_string(c.value));
  }
  *text += line.tail;
}

}  // namespace

std::u16string ReportText(const CountLine& line) {
  std::u16string text(line.subject);
  AppendCounts(line, false, &text);
  return text;
}

std::u16string SummaryText(std::span<const CountLine> lines) {
  std::u16string text;
  for (const CountLine& line : lines) {
    // Only the first line keeps its subject; each later line follows "; " without its own. Lines A
    // and B give A's subject, A's counts, "; ", then B's counts.
    if (text.empty())
      text = line.subject;
    else
      text += u"; ";
    AppendCounts(line, true, &text);
  }
  return text;
}

CountLine PduCounts(const PduFramer& framer) {
  const FramerCounters& f = framer.counters();
  return {.counts = {
              {u"PDUs ", f.pdus},
              {u" (over several segments ", f.spanning},
              {u", longer than kept ", f.cut},
              {u"), resyncs ", f.resyncs},
              {u", PDUs lost ", f.lostPdus},
              {u", bytes unseen ", f.gapBytes},
              {u", retransmissions ", f.retransmitted},
              {u", flows evicted ", f.flowsEvicted},
          }};
}

CountLine AcknowledgementCounts(const PduFramer& framer) {
  const FramerCounters& f = framer.counters();
  return {.counts = {
              {u"segments held for the receiver's acknowledgement ", f.held},
              {u" (never acknowledged ", framer.NeverAcknowledged()},
              {u"); ignored as the receiver would: outside its window ", f.outsideWindow},
              {u", bad checksums ", f.badChecksums},
              {u", acknowledgements of unseen bytes ", f.acksIgnored},
              {u", RST and FIN outside the stream ", f.resetsIgnored},
          }};
}

CountLines ReassemblyCounts(const IpReassembler& frags) {
  const ReassemblyCounters& r = frags.counters();
  // A capture without fragments gives no lines at all, rather than two lines of zeros.
  if (r.fragments == 0) return {};
  return {
      {.counts =
           {
               {u"IP fragments ", r.fragments},
               {u" (duplicates ", r.duplicates},
               {u"): datagrams reassembled ", r.reassembled},
               {u", still pending ", frags.pending()},
               {u", bytes held ", r.bytesHeld},
           }},
      {.subject = u"IP datagrams ",
       .counts =
           {
               {u"dropped: overlapping ", r.overlaps},
               {u", timed out ", r.timedOut},
               {u", evicted ", r.evicted},
               {u", too many fragments ", r.tooManyFragments},
               {u", too large ", r.tooLarge},
               {u", malformed ", r.malformed},
               {u", cut by the snapshot length ", r.cut},
           }},
  };
}

}  // namespace nbl
