// The file-access layer's counters, listed for the end-of-run report and the
// replay's summary (capture/wire/counts.h).
#pragma once

#include "capture/fileaccess/fileaccess.h"
#include "capture/wire/counts.h"

namespace nbl {

// Rows the server's answers shaped, and rows that lacked a share or an answer.
CountLine AnswerCounts(const FileAccess& fa);

}  // namespace nbl
