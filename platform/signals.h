// Requests that reach the program from outside while it captures, other than
// the stop (console.h): "reopen your logs", sent by logrotate after it moved
// them.
#pragma once

#include <atomic>

namespace nbl {

// From now on SIGHUP sets *flag; the capture loop reopens the logs between
// two batches of rows. The handler does nothing else. Windows has no such
// signal: the flag is never set there (the program rotates by itself).
void WatchReopenRequests(std::atomic<bool>* flag);

}  // namespace nbl
