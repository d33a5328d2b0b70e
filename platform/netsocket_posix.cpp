#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/netsocket.h"

namespace nbl {
namespace {

std::string ErrorText(int err) {
  return std::string(std::strerror(err)) + " (" + std::to_string(err) + ")";
}

// The addresses of host:port for the socket type; null with the reason when none.
addrinfo* Resolve(const std::string& host, uint16_t port, int type, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    *why = "cannot resolve " + host + ": " +
           (rc == EAI_SYSTEM ? ErrorText(errno) : std::string(gai_strerror(rc)));
    return nullptr;
  }
  return list;
}

// Waits for events on fd for at most waitMs; the events seen, 0 when the wait ended.
short PollFor(int fd, short events, int waitMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = poll(&p, 1, waitMs < 0 ? 0 : waitMs);
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

bool NetSocket::ConnectStream(const std::string& host, uint16_t port, int waitMs,
                              std::string* why) {
  Close();
  addrinfo* list = Resolve(host, port, SOCK_STREAM, why);
  if (list == nullptr) return false;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *why = "socket: " + ErrorText(errno);
      continue;
    }
    int err = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        if (PollFor(fd, POLLOUT, waitMs) == 0) {
          err = ETIMEDOUT;
        } else {
          socklen_t len = sizeof err;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
    }
    if (err == 0) {
      fd_ = fd;
      freeaddrinfo(list);
      return true;
    }
    *why = "connect: " + ErrorText(err);
    ::close(fd);
  }
  freeaddrinfo(list);
  return false;
}

bool NetSocket::OpenDatagram(const std::string& host, uint16_t port, std::string* why) {
  Close();
  addrinfo* list = Resolve(host, port, SOCK_DGRAM, why);
  if (list == nullptr) return false;
  const int fd =
      socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, list->ai_protocol);
  if (fd < 0) {
    *why = "socket: " + ErrorText(errno);
    freeaddrinfo(list);
    return false;
  }
  // Not connected: an earlier datagram's "port unreachable" must not fail
  // the next send (nothing tells which one it was).
  const auto* bytes = reinterpret_cast<const uint8_t*>(list->ai_addr);
  to_.assign(bytes, bytes + list->ai_addrlen);
  freeaddrinfo(list);
  fd_ = fd;
  return true;
}

bool NetSocket::OpenLocal(const std::string& path, std::string* why) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *why = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "socket: " + ErrorText(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    *why = path + ": " + ErrorText(errno);
    ::close(fd);
    return false;
  }
  to_.clear();
  fd_ = fd;
  return true;
}

NetSent NetSocket::SendSome(const void* data, size_t len, int waitMs) {
  NetSent r;
  const int fd = static_cast<int>(fd_);
  if (len == 0) return r;
  if (PollFor(fd, POLLOUT, waitMs) == 0) return r;
  for (;;) {
    const ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      r.bytes = static_cast<size_t>(n);
      return r;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return r;
    r.failed = true;
    r.why = ErrorText(errno);
    return r;
  }
}

NetSent NetSocket::SendDatagram(const void* data, size_t len, int waitMs) {
  NetSent r;
  const int fd = static_cast<int>(fd_);
  if (PollFor(fd, POLLOUT, waitMs) == 0) return r;
  for (;;) {
    const ssize_t n = to_.empty() ? send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : sendto(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT,
                                           reinterpret_cast<const sockaddr*>(to_.data()),
                                           static_cast<socklen_t>(to_.size()));
    if (n >= 0) {
      r.bytes = len;
      return r;
    }
    if (errno == EINTR) continue;
    // A full queue of the receiver (or of the interface): wait for room.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return r;
    r.failed = true;
    r.tooLarge = errno == EMSGSIZE;
    r.why = ErrorText(errno);
    return r;
  }
}

bool NetSocket::PeerEnded(std::string* why) {
  const int fd = static_cast<int>(fd_);
  for (int reads = 0; reads < 64; ++reads) {
    if (PollFor(fd, POLLIN, 0) == 0) return false;
    // A collector sends nothing back; whatever came is read and left.
    char scratch[4096];
    const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) {
      *why = "the collector closed the connection";
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    *why = ErrorText(errno);
    return true;
  }
  return false;  // still sending to us: looked at again before the next write
}

bool NetSocket::Wait(bool forWrite, int waitMs) {
  return PollFor(static_cast<int>(fd_), forWrite ? POLLOUT : POLLIN, waitMs) != 0;
}

void NetSocket::Close() {
  if (fd_ != kNone) ::close(static_cast<int>(fd_));
  fd_ = kNone;
}

bool LocalLogAvailable() {
  return true;
}

std::string LocalHostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

void QuietBrokenPipes() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace nbl
