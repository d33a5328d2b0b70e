#include "platform/spawn_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// POSIX asks programs to declare environ; glibc's <unistd.h> does so only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace nbl {
namespace {

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int kStopPollMs = 50;

}  // namespace

int RunAndRead(const std::vector<std::string>& args, std::string* out, int64_t timeoutMs,
               const std::atomic<bool>* stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own, so that a hung program is killed with whatever it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  const int64_t deadline = timeoutMs >= 0 ? MonotonicMs() + timeoutMs : INT64_MAX;
  int killedFor = 0;
  char buf[65536];
  for (;;) {
    if (stop != nullptr && stop->load()) {
      killedFor = kRunStopped;
      break;
    }
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      killedFor = kRunTimedOut;
      break;
    }
    int wait = left > kStopPollMs ? kStopPollMs : static_cast<int>(left);
    if (stop == nullptr && timeoutMs < 0) wait = -1;
    struct pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (killedFor != 0) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killedFor != 0) return killedFor;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nbl
