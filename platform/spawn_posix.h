// Running a helper program (Samba's tools) and reading what it prints. POSIX only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace nbl {

inline constexpr int kRunTimedOut = -2;  // killed: it did not end within the time-out
inline constexpr int kRunStopped = -3;   // killed: the caller asked to stop

// What a run may take. The program runs in a process group of its own: a
// time-out or a stop kills the group, whatever the program started.
struct RunLimits {
  int64_t timeoutMs = -1;                   // < 0: none
  const std::atomic<bool>* stop = nullptr;  // looked at every 50 ms
  uint64_t memoryBytes = 0;  // its address space (RLIMIT_AS), set before it starts; 0: none
};

// How a run ended.
struct RunOutcome {
  int status = -1;  // its exit status; -1: not run, or ended by a signal; kRunTimedOut, kRunStopped
  int signal = 0;   // the signal that ended it (not one we sent)
  int64_t tookMs = 0;   // from its start to its end
  int64_t peakKiB = 0;  // its peak resident size
};

// Milliseconds of the monotonic clock: time-outs of the programs we run.
int64_t MonotonicMs();

// The file execvp would run for name ("" when there is none), looked up
// before fork: the child of a process with other threads may call only what
// is safe after fork.
std::string FindProgram(const std::string& name);

// Runs args[0] (found on PATH) with its standard error discarded and collects
// its standard output into *out.
RunOutcome RunTool(const std::vector<std::string>& args, std::string* out, const RunLimits& limits);

// The same, returning only the status: its exit status, or -1 when it could
// not be run or did not exit normally; kRunTimedOut or kRunStopped when it was killed.
int RunAndRead(const std::vector<std::string>& args, std::string* out, int64_t timeoutMs = -1,
               const std::atomic<bool>* stop = nullptr);

// The text of a failed run for the error log: "<tool> did not answer within
// 5000 ms and was stopped", "... failed with exit status 1 after 3.7 s, at a
// peak resident size of 965 MiB (its address space is limited to 1024 MiB:
// [Samba] MemoryLimitMiB)". Empty for a run that succeeded or was stopped.
std::string RunProblem(const std::string& tool, const RunOutcome& r, const RunLimits& limits);

// Whether a failed run most likely ran out of its address space: it ended
// badly with a peak resident size of at least half its limit (the rest of
// the address space is libraries and reserved, untouched memory).
bool RunHitMemoryLimit(const RunOutcome& r, const RunLimits& limits);

}  // namespace nbl
