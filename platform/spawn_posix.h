// Running a helper program (Samba's tools) and reading what it prints. POSIX only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace nbl {

inline constexpr int kRunTimedOut = -2;  // killed: it did not end within the time-out
inline constexpr int kRunStopped = -3;   // killed: the caller asked to stop

// Runs args[0] (found on PATH) with its standard error discarded and collects
// its standard output into *out. Returns its exit status, or -1 when it could
// not be run or did not exit normally. With timeoutMs >= 0, or a stop flag
// that turns true, the program (and whatever it started) is killed and
// kRunTimedOut or kRunStopped returned; the flag is looked at every 50 ms.
int RunAndRead(const std::vector<std::string>& args, std::string* out, int64_t timeoutMs = -1,
               const std::atomic<bool>* stop = nullptr);

}  // namespace nbl
