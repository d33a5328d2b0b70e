// Counters as the end-of-run report and the replay's summary say them. Each
// layer lists its counters, line by line, as name/value pairs (this layer's
// below; the others in their own counts.h), and each of the two prints every
// line by one loop: a new counter is one entry in its layer's list.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "capture/wire/framer.h"
#include "capture/wire/reassembly.h"

namespace nbl {

// Who says a count: the report (console and debug log) always; the replay's
// summary, whose lines are shorter, not a count marked kReportOnly.
enum class Shown : uint8_t { kEverywhere, kReportOnly };

// One counter: the words before its value, with the punctuation that leads to
// them (u", flows evicted "), and the value, signed where its type is (a
// duration of -1 says "never").
struct Count {
  template <std::integral T>
  Count(std::u16string_view words, T v, Shown by = Shown::kEverywhere)
      : name(words), value(static_cast<uint64_t>(v)), isSigned(std::is_signed_v<T>), shown(by) {}

  std::u16string_view name;
  uint64_t value;
  bool isSigned;
  Shown shown;
};

// One line of counts. The subject, where there is one, comes before the first
// name; the summary leaves it out where it joins the line to the one before.
struct CountLine {
  std::u16string_view subject{};
  std::vector<Count> counts{};
  std::u16string tail{};    // words after the last value
  bool toErrorLog = false;  // something failed: the report writes the line into the error log too
};
using CountLines = std::vector<CountLine>;

// The line's text as the report says it, without a prefix or line end.
std::u16string ReportText(const CountLine& line);
// Lines as one line of the replay's summary: joined by "; ", each after the
// first without its subject, and without the counts only the report says.
std::u16string SummaryText(std::span<const CountLine> lines);

// PDUs framed, and what was lost or skipped on the way.
CountLine PduCounts(const PduFramer& framer);
// Segments read as their receiver took them, and those it would have ignored.
CountLine AcknowledgementCounts(const PduFramer& framer);
// IP fragments and datagrams: two lines, or none for a capture without fragments.
CountLines ReassemblyCounts(const IpReassembler& frags);

}  // namespace nbl
