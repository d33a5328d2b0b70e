// The program's own counters, and every layer's lines in the order the
// end-of-run report says them (capture/wire/counts.h).
#pragma once

#include "capture/frame/nimbrel.h"
#include "capture/wire/counts.h"
#include "platform/capture.h"

namespace nbl {

// Frames read, SMB2 messages, and what the capture library dropped.
CountLine CaptureCounts(const Nimbrel& app, FrameSource& source);
// Messages read in compounds or not whole, and what could not be audited.
CountLine MessageCounts(const Nimbrel& app);
// Dropped without a row of their own: said so that nothing goes unseen.
CountLine UnseenCounts(const Nimbrel& app);

// The end-of-run report, line by line.
CountLines EndOfRunCounts(const Nimbrel& app, FrameSource& source);

}  // namespace nbl
