#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/command.h"
#include "platform/spawn_posix.h"

// POSIX asks programs to declare environ; glibc's <unistd.h> does so only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace nbl {
namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* file, char* const* argv, int inFd, int errorFd) {
  setpgid(0, 0);  // a group of its own: a time-out kills whatever it started too
  if (dup2(inFd, STDIN_FILENO) < 0) _exit(127);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  execve(file, argv, environ);
  int err = errno;
  (void)!write(errorFd, &err, sizeof err);  // close-on-exec: read back only when exec failed
  _exit(127);
}

}  // namespace

CommandResult RunWithInput(const std::vector<std::string>& args, std::string_view input,
                           int64_t timeoutMs) {
  CommandResult r;
  if (args.empty() || args[0].empty()) {
    r.why = "no command given";
    return r;
  }
  const std::string file = FindProgram(args[0]);
  if (file.empty()) {
    r.why = "cannot be run: " + args[0] + " not found";
    return r;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A socket pair rather than a pipe: a command that ends without reading its
  // input must not end us with SIGPIPE (MSG_NOSIGNAL).
  int in[2], errs[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    r.why = std::string("cannot make its input: ") + std::strerror(errno);
    return r;
  }
  if (pipe2(errs, O_CLOEXEC) != 0) {
    r.why = std::string("cannot start it: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return r;
  }
  const int64_t startMs = MonotonicMs();
  pid_t pid = fork();
  if (pid == 0) StartChild(file.c_str(), argv.data(), in[1], errs[1]);
  close(in[1]);
  close(errs[1]);
  if (pid < 0) {
    r.why = std::string("cannot start it: ") + std::strerror(errno);
    close(in[0]);
    close(errs[0]);
    return r;
  }
  setpgid(pid, pid);
  int execError = 0;
  ssize_t got;
  while ((got = read(errs[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(errs[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    close(in[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    r.why = std::string("cannot be run: ") + std::strerror(execError);
    return r;
  }
  r.started = true;

  const int64_t deadline = startMs + (timeoutMs >= 0 ? timeoutMs : 0);
  size_t sent = 0;
  fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
  while (sent < input.size() && MonotonicMs() < deadline) {
    struct pollfd p = {in[0], POLLOUT, 0};
    const int64_t left = deadline - MonotonicMs();
    if (poll(&p, 1, static_cast<int>(left > 50 ? 50 : left)) <= 0) continue;
    ssize_t n = send(in[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // it closed its input: what it read is its business
    sent += static_cast<size_t>(n);
  }
  close(in[0]);

  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (MonotonicMs() >= deadline) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.timedOut = true;
      break;
    }
    poll(nullptr, 0, 10);
  }
  r.tookMs = MonotonicMs() - startMs;
  if (r.timedOut) {
    r.why = "did not end within " + std::to_string(timeoutMs) + " ms and was stopped";
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
    if (r.status != 0) r.why = "ended with exit status " + std::to_string(r.status);
  } else if (WIFSIGNALED(status)) {
    r.why = "was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return r;
}

}  // namespace nbl
