/*
 * Gathers the file-access counters of refused requests, shareless rows and unanswered rows into
 * one report line.
 */
#include "capture/fileaccess/counts.h"

namespace nbl {

CountLine AnswerCounts(const FileAccess& fa) {
  // The labels join in order into one sentence, as in "refused by the server: tree connects 2,
  // opens and renames 5; rows without a share 0...".
  return {.counts = {
              {u"refused by the server: tree connects ", fa.tracking.treeConnectsRefused},
              {u", opens and renames ", fa.rowsRefused},
              {u"; rows without a share ", fa.rowsWithoutShare},
              {u"; rows without the server's answer ", fa.answersNotSeen},
              {u", changes never answered ", fa.opens.changesUnanswered(), Shown::kReportOnly},
          }};
}

}  // namespace nbl
