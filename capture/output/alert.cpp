/*
 * Gives the lower-case words that alert lines and records use for each alert kind and each alert
 * phase.
 */
#include "capture/output/alert.h"

namespace nbl {

const char* AlertKindWord(AlertKind kind) {
  switch (kind) {
    case AlertKind::kDeletes:
      return "deletes";
    case AlertKind::kRenames:
      return "renames";
    case AlertKind::kWrites:
      return "writes";
    case AlertKind::kCanary:
      return "canary";
  }
  // A value outside the enumerators gives "?", and the same holds for the phase below.
  return "?";
}

const char* AlertPhaseWord(AlertPhase phase) {
  switch (phase) {
    case AlertPhase::kRaised:
      return "raised";
    case AlertPhase::kContinues:
      return "continues";
    case AlertPhase::kEnded:
      return "ended";
  }
  return "?";
}

}  // namespace nbl
