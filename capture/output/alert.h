// An alert on a burst of changes or a touched canary file, as a record the
// sinks write beside the rows (the error log, the console, JSON Lines, syslog).
// Alerts are computed from released rows; see capture/output/alertwatch.h.
#pragma once

#include <cstdint>
#include <string>

namespace nbl {

enum class AlertKind : uint8_t { kDeletes, kRenames, kWrites, kCanary };
// Raised when a burst reaches its threshold (or a canary is touched), Continues
// at most once per window while the burst lasts, Ended with the totals.
enum class AlertPhase : uint8_t { kRaised, kContinues, kEnded };

struct AlertRecord {
  AlertKind kind = AlertKind::kDeletes;
  AlertPhase phase = AlertPhase::kRaised;
  int64_t sec = 0;  // capture time of the row that raised it (Ended: the burst's last row)
  int32_t usec = 0;
  int64_t firstSec = 0;  // capture time of the burst's first row
  std::u16string user;
  std::u16string clientIp;
  std::u16string clientName;
  std::u16string share;
  uint64_t count = 0;      // rows in the window (canary: 1)
  uint32_t windowSec = 0;  // the window's length
  uint64_t threshold = 0;
  uint64_t total = 0;        // rows since the burst began
  std::u16string firstFile;  // the burst's first and last file (share path and name)
  std::u16string lastFile;
  std::u16string extension;  // renames: the most common new extension ("" when none)
};

const char* AlertKindWord(AlertKind kind);     // "deletes", "renames", "writes", "canary"
const char* AlertPhaseWord(AlertPhase phase);  // "raised", "continues", "ended"

}  // namespace nbl
