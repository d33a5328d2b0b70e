// Sockets that send to a log collector: a TCP stream or UDP datagrams to
// host:port, or the system logger's local datagram socket. Every wait is
// bounded by a time in milliseconds, so a sender thread can always be told to
// stop; a write to a broken stream fails with an error, never a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nbl {

// What a send did.
struct NetSent {
  size_t bytes = 0;       // written (a stream may take part of what was given)
  bool failed = false;    // the socket cannot go on; why says so
  bool tooLarge = false;  // a datagram larger than the system sends (failed too)
  std::string why;
};

class NetSocket {
 public:
  NetSocket() = default;
  ~NetSocket() { Close(); }
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // Resolves host (a name or an address) and connects to the first of its
  // addresses that answers, each tried for at most waitMs. False with the
  // reason when none does.
  bool ConnectStream(const std::string& host, uint16_t port, int waitMs, std::string* why);
  // A UDP socket aimed at host:port (resolved now, the first address).
  bool OpenDatagram(const std::string& host, uint16_t port, std::string* why);
  // The system logger's local datagram socket at path; false on a system without one.
  bool OpenLocal(const std::string& path, std::string* why);

  // Waits up to waitMs for room, then writes what fits of a stream's bytes
  // (0 bytes when the wait ended first).
  NetSent SendSome(const void* data, size_t len, int waitMs);
  // One datagram, waiting up to waitMs for room (0 bytes when the wait ended first).
  NetSent SendDatagram(const void* data, size_t len, int waitMs);
  // Whether the peer of a stream ended it (or it failed), looked at without
  // waiting and without taking any byte; why receives the reason.
  bool PeerEnded(std::string* why);
  // Waits up to waitMs until the socket can be read (forWrite false) or
  // written; false when the wait ended first.
  bool Wait(bool forWrite, int waitMs);

  void Close();
  bool is_open() const { return fd_ != kNone; }
  // The system's handle, for a TLS library that reads and writes it.
  intptr_t handle() const { return fd_; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t fd_ = kNone;
  std::vector<uint8_t> to_;  // a datagram socket's destination address
};

// The local syslog socket's path; LocalLogAvailable says whether the system has one at all.
inline constexpr char kLocalLogPath[] = "/dev/log";
bool LocalLogAvailable();

// This machine's host name ("" when the system does not say).
std::string LocalHostName();
// The running program's process id.
uint32_t CurrentProcessId();
// For the calling thread: a write to a socket whose peer is gone fails with
// an error instead of raising SIGPIPE (a TLS library writes with plain write()).
void QuietBrokenPipes();

}  // namespace nbl
