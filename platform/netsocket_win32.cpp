#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <windows.h>

#include <cstring>

#include "platform/netsocket.h"

namespace nbl {
namespace {

// Winsock is started once, before the first socket, and kept for the whole run.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

std::string ErrorText(int err) {
  char text[256] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = 0;
  return std::string(n > 0 ? text : "error") + " (" + std::to_string(err) + ")";
}

addrinfo* Resolve(const std::string& host, uint16_t port, int type, std::string* why) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    *why = "cannot resolve " + host + ": " + ErrorText(rc);
    return nullptr;
  }
  return list;
}

short PollFor(SOCKET s, short events, int waitMs) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  const int rc = WSAPoll(&p, 1, waitMs < 0 ? 0 : waitMs);
  if (rc > 0) return p.revents;
  if (rc == 0) return 0;
  return POLLERR;
}

bool NonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

bool NetSocket::ConnectStream(const std::string& host, uint16_t port, int waitMs,
                              std::string* why) {
  Close();
  addrinfo* list = Resolve(host, port, SOCK_STREAM, why);
  if (list == nullptr) return false;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      *why = "socket: " + ErrorText(WSAGetLastError());
      continue;
    }
    int err = 0;
    if (!NonBlocking(s)) {
      err = WSAGetLastError();
    } else if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        if (PollFor(s, POLLOUT, waitMs) == 0) {
          err = WSAETIMEDOUT;
        } else {
          int len = sizeof err;
          if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            err = WSAGetLastError();
        }
      }
    }
    if (err == 0) {
      fd_ = static_cast<intptr_t>(s);
      freeaddrinfo(list);
      return true;
    }
    *why = "connect: " + ErrorText(err);
    closesocket(s);
  }
  freeaddrinfo(list);
  return false;
}

bool NetSocket::OpenDatagram(const std::string& host, uint16_t port, std::string* why) {
  Close();
  addrinfo* list = Resolve(host, port, SOCK_DGRAM, why);
  if (list == nullptr) return false;
  SOCKET s = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  if (s == INVALID_SOCKET || !NonBlocking(s)) {
    *why = "socket: " + ErrorText(WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    freeaddrinfo(list);
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(list->ai_addr);
  to_.assign(bytes, bytes + list->ai_addrlen);
  freeaddrinfo(list);
  fd_ = static_cast<intptr_t>(s);
  return true;
}

bool NetSocket::OpenLocal(const std::string& /*path*/, std::string* why) {
  *why = "not available on this system";
  return false;
}

NetSent NetSocket::SendSome(const void* data, size_t len, int waitMs) {
  NetSent r;
  const auto s = static_cast<SOCKET>(fd_);
  if (len == 0) return r;
  if (PollFor(s, POLLOUT, waitMs) == 0) return r;
  const int chunk = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
  const int n = send(s, static_cast<const char*>(data), chunk, 0);
  if (n >= 0) {
    r.bytes = static_cast<size_t>(n);
    return r;
  }
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return r;
  r.failed = true;
  r.why = ErrorText(err);
  return r;
}

NetSent NetSocket::SendDatagram(const void* data, size_t len, int waitMs) {
  NetSent r;
  const auto s = static_cast<SOCKET>(fd_);
  if (PollFor(s, POLLOUT, waitMs) == 0) return r;
  if (len > 0x7FFFFFFF) {
    r.failed = r.tooLarge = true;
    r.why = ErrorText(WSAEMSGSIZE);
    return r;
  }
  const int n = sendto(s, static_cast<const char*>(data), static_cast<int>(len), 0,
                       reinterpret_cast<const sockaddr*>(to_.data()), static_cast<int>(to_.size()));
  if (n >= 0) {
    r.bytes = len;
    return r;
  }
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAENOBUFS) return r;
  r.failed = true;
  r.tooLarge = err == WSAEMSGSIZE;
  r.why = ErrorText(err);
  return r;
}

bool NetSocket::PeerEnded(std::string* why) {
  const auto s = static_cast<SOCKET>(fd_);
  for (int reads = 0; reads < 64; ++reads) {
    if (PollFor(s, POLLIN, 0) == 0) return false;
    char scratch[4096];
    const int n = recv(s, scratch, sizeof scratch, 0);
    if (n > 0) continue;
    if (n == 0) {
      *why = "the collector closed the connection";
      return true;
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return false;
    *why = ErrorText(err);
    return true;
  }
  return false;
}

bool NetSocket::Wait(bool forWrite, int waitMs) {
  return PollFor(static_cast<SOCKET>(fd_), forWrite ? POLLOUT : POLLIN, waitMs) != 0;
}

void NetSocket::Close() {
  if (fd_ != kNone) closesocket(static_cast<SOCKET>(fd_));
  fd_ = kNone;
}

bool LocalLogAvailable() {
  return false;
}

std::string LocalHostName() {
  StartWinsock();
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(GetCurrentProcessId());
}

void QuietBrokenPipes() {}  // Windows raises no signal for a broken connection

}  // namespace nbl
