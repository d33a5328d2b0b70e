// Count lines as the end-of-run report and the replay's summary say them: each
// name carries the words and punctuation before its value.
#include "capture/wire/counts.h"

#include <gtest/gtest.h>

#include <string>

namespace nbl {
namespace {

const CountLine kFragments{.counts = {{u"IP fragments ", uint64_t{12}},
                                      {u" (duplicates ", size_t{0}},
                                      {u"): bytes held ", 7u}}};
const CountLine kDropped{
    .subject = u"IP datagrams ",
    .counts = {{u"dropped: overlapping ", uint64_t{1}}, {u", cut ", uint64_t{2}}}};

TEST(CountText, TheReportSaysEveryCountAfterItsWords) {
  EXPECT_EQ(ReportText(kFragments), u"IP fragments 12 (duplicates 0): bytes held 7");
  EXPECT_EQ(ReportText(kDropped), u"IP datagrams dropped: overlapping 1, cut 2");
  EXPECT_EQ(ReportText(CountLine{}), u"");
}

TEST(CountText, SignedValuesAndTheTail) {
  const CountLine line{.counts = {{u"taken ", uint64_t{3}},
                                  {u" (last ", int64_t{-1}},
                                  {u" ms), dropped ", static_cast<long long>(5)},
                                  {u", most ", UINT64_MAX}},
                       .tail = u" in all"};
  EXPECT_EQ(ReportText(line), u"taken 3 (last -1 ms), dropped 5, most 18446744073709551615 in all");
}

TEST(CountText, TheSummaryJoinsLinesWithoutTheLaterSubjects) {
  const CountLine both[] = {kFragments, kDropped};
  EXPECT_EQ(SummaryText(both),
            u"IP fragments 12 (duplicates 0): bytes held 7; dropped: overlapping 1, cut 2");
  EXPECT_EQ(SummaryText({&kDropped, 1}), u"IP datagrams dropped: overlapping 1, cut 2");
  EXPECT_EQ(SummaryText({}), u"");
}

TEST(CountText, TheSummaryLeavesOutTheReportsOwnCounts) {
  const CountLine line{.counts = {{u"rows without a share ", uint64_t{4}},
                                  {u", changes never answered ", uint64_t{9}, Shown::kReportOnly},
                                  {u"; refused ", uint64_t{1}}}};
  EXPECT_EQ(ReportText(line), u"rows without a share 4, changes never answered 9; refused 1");
  EXPECT_EQ(SummaryText({&line, 1}), u"rows without a share 4; refused 1");
}

}  // namespace
}  // namespace nbl
