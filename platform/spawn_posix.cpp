/*
 * Runs a helper program found on PATH and collects its standard output, within a time-out, a stop
 * flag and an address-space limit, then turns how it ended into a status and a log text.
 * FindProgram resolves the file before fork, StartChild prepares the child and execs it, and
 * RunTool reads the output pipe in short polls, then reaps the child with wait4 for its status and
 * peak size. An error pipe tells the parent whether exec failed. RunHitMemoryLimit and RunProblem
 * only interpret a RunOutcome that RunTool has filled.
 */
#include "platform/spawn_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// POSIX asks programs to declare environ; glibc's <unistd.h> does so only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace nbl {

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds and the nanoseconds cut to milliseconds: 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

constexpr int kStopPollMs = 50;
constexpr int kReapPollMs = 10;

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is used as it stands, with no check that it exists.
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    size_t end = path.find(':', at);
    std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // An empty PATH entry means the current directory: "/usr/bin::/bin" tries "./name" second.
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
      return file;
    if (end == std::string::npos) return {};
    at = end + 1;
  }
}

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* file, char* const* argv, int outFd, int errorFd,
                             uint64_t memoryBytes) {
  setpgid(0, 0);  // a group of its own, so that a hung program is killed with whatever it started
  if (memoryBytes > 0) {
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(memoryBytes);
    // The errno travels over errorFd, so the parent reads a full int and reports the program as
    // never run.
    if (setrlimit(RLIMIT_AS, &lim) != 0) {
      int err = errno;
      (void)!write(errorFd, &err, sizeof err);
      _exit(127);
    }
  }
  if (dup2(outFd, STDOUT_FILENO) < 0) _exit(127);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0 && null != STDERR_FILENO) dup2(null, STDERR_FILENO);
  execve(file, argv, environ);
  int err = errno;
  (void)!write(errorFd, &err, sizeof err);  // close-on-exec: read back only when exec failed
  _exit(127);
}

}  // namespace

RunOutcome RunTool(const std::vector<std::string>& args, std::string* out,
                   const RunLimits& limits) {
  RunOutcome r;
  if (args.empty()) return r;
  const std::string file = FindProgram(args[0]);
  if (file.empty()) return r;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2], errs[2];
  // Close-on-exec on both pipes: a successful exec closes the child's error end, so the parent's
  // read gets 0 bytes instead of an errno.
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  if (pipe2(errs, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  const int64_t startMs = MonotonicMs();
  pid_t pid = fork();
  if (pid == 0) StartChild(file.c_str(), argv.data(), fds[1], errs[1], limits.memoryBytes);
  // The parent drops its write ends; otherwise neither read would ever see the end of its pipe.
  close(fds[1]);
  close(errs[1]);
  if (pid < 0) {
    close(fds[0]);
    close(errs[0]);
    return r;
  }
  setpgid(pid, pid);  // also here, so that a kill made at once reaches the group
  int execError = 0;
  ssize_t got;
  // Blocks until exec succeeds (end of pipe) or the child writes its errno.
  while ((got = read(errs[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(errs[0]);
  // Status stays -1 with signal 0, which RunHitMemoryLimit and RunProblem take as "never ran".
  if (got == static_cast<ssize_t>(sizeof execError)) {  // it never ran
    close(fds[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return r;
  }

  const int64_t deadline = limits.timeoutMs >= 0 ? startMs + limits.timeoutMs : INT64_MAX;
  const std::atomic<bool>* stop = limits.stop;
  int killedFor = 0;
  // The stop is checked before the deadline, so a stop that comes after the time-out is reported
  // as kRunStopped.
  auto mustKill = [&] {
    if (stop != nullptr && stop->load())
      killedFor = kRunStopped;
    else if (MonotonicMs() >= deadline)
      killedFor = kRunTimedOut;
    return killedFor != 0;
  };
  char buf[65536];
  for (;;) {
    if (mustKill()) break;
    const int64_t left = deadline - MonotonicMs();
    // Capped at 50 ms so that a stop is noticed within that time even while the program prints
    // nothing.
    int wait = left > kStopPollMs ? kStopPollMs : static_cast<int>(left);
    if (stop == nullptr && limits.timeoutMs < 0) wait = -1;
    struct pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) break;
    // A time-out or an interrupted poll goes back to mustKill.
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of output, or a read error, ends collection; reaping follows.
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Its output has ended; a program that lingers after closing it is still
  // bound by the time-out and the stop.
  int status = 0;
  struct rusage usage = {};
  for (;;) {
    // The negative pid kills the whole group; the kill is repeated on each turn until the wait
    // returns.
    if (killedFor != 0) kill(-pid, SIGKILL);
    // Without a kill it waits without blocking, so that a lingering program still meets the
    // deadline or the stop.
    pid_t w = wait4(pid, &status, killedFor != 0 ? 0 : WNOHANG, &usage);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0 && !mustKill()) poll(nullptr, 0, kReapPollMs);
  }
  r.tookMs = MonotonicMs() - startMs;
  // On Linux ru_maxrss is in KiB.
  r.peakKiB = usage.ru_maxrss;
  // A kill overrides whatever status the killed program ended with.
  if (killedFor != 0) {
    r.status = killedFor;
    return r;
  }
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else {
    r.status = -1;
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  }
  return r;
}

int RunAndRead(const std::vector<std::string>& args, std::string* out, int64_t timeoutMs,
               const std::atomic<bool>* stop) {
  RunLimits limits;
  limits.timeoutMs = timeoutMs;
  limits.stop = stop;
  return RunTool(args, out, limits).status;
}

bool RunHitMemoryLimit(const RunOutcome& r, const RunLimits& limits) {
  if (limits.memoryBytes == 0 || r.status == 0 || r.status == kRunTimedOut ||
      r.status == kRunStopped)
    return false;
  if (r.status == -1 && r.signal == 0) return false;  // it never ran
  // With a limit of 1024 MiB (1073741824 bytes), a peak of 600 MiB (614400 KiB) gives 1258291200
  // and counts, while 400 MiB gives 838860800 and does not.
  return static_cast<uint64_t>(r.peakKiB) * 1024 * 2 >= limits.memoryBytes;
}

std::string RunProblem(const std::string& tool, const RunOutcome& r, const RunLimits& limits) {
  if (r.status == 0 || r.status == kRunStopped) return {};
  if (r.status == kRunTimedOut)
    return tool + " did not answer within " + std::to_string(limits.timeoutMs) +
           " ms and was stopped";
  if (r.status == -1 && r.signal == 0) return tool + " could not be run";
  std::string text = tool;
  if (r.signal != 0)
    text += " was ended by signal " + std::to_string(r.signal);
  else
    text += " failed with exit status " + std::to_string(r.status);
  char took[32];
  // tookMs 3700 prints as "3.7".
  std::snprintf(took, sizeof took, "%.1f", static_cast<double>(r.tookMs) / 1000.0);
  text += std::string(" after ") + took + " s";
  if (RunHitMemoryLimit(r, limits))
    text += ", at a peak resident size of " + std::to_string(r.peakKiB / 1024) +
            " MiB: it ran out of memory (its address space is limited to " +
            std::to_string(limits.memoryBytes >> 20) + " MiB, [Samba] MemoryLimitMiB)";
  return text;
}

}  // namespace nbl
