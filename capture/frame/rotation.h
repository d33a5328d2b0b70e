// The logs while the capture runs: reopened on request (SIGHUP, sent by
// logrotate after it moved them), or set aside by the program itself under
// the time-stamped names of the start-up set-aside, at a time of day or at a
// size ([Capture] RotateAt, RotateSizeMB). Both happen between two batches of
// rows, so a row is wholly in the old file or wholly in the new one.
#pragma once

#include <atomic>
#include <cstdint>

namespace nbl {

struct Nimbrel;

struct LogRotation {
  std::atomic<bool> reopenRequested{false};  // set by the signal handler only
  int64_t nextAt = 0;                        // next set-aside by time of day (seconds); 0: none
  uint64_t sizeLimit = 0;                    // set aside at this many bytes; 0: never
  uint64_t reopened = 0;                     // counts, for the end-of-run report
  uint64_t setAside = 0;
};

// The first time after `now` at which the local clock shows minuteOfDay.
int64_t NextTimeOfDay(int64_t now, int minuteOfDay);

// Capture start, before the sinks are connected: the kept-row limits and the
// first rotation time from the settings.
void PrepareRotation(Nimbrel& app);

// Every turn of the capture loop: acts on a reopen request or a rotation due.
void ServiceLogs(Nimbrel& app);

}  // namespace nbl
