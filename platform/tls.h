// TLS over a connected NetSocket, as a syslog sender needs it: the client
// side, the collector's certificate verified against a CA file and its name
// (or address), an optional client certificate. A build without a TLS
// library has the same class; Available() then says no.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/netsocket.h"

namespace nbl {

struct TlsSettings {
  std::string host;      // the name or address the collector's certificate must carry
  std::string caFile;    // PEM: the CA (or CAs) that signed the collector's certificate
  std::string certFile;  // PEM: our own certificate, when the collector asks for one
  std::string keyFile;   // and its key
};

class TlsStream {
 public:
  TlsStream();
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // False with the reason when this build has no TLS.
  static bool Available(std::string* why);

  // The handshake over socket (connected, kept by the caller until Close),
  // for at most waitMs. False with the reason (a certificate that does not
  // verify says why).
  bool Start(NetSocket& socket, const TlsSettings& settings, int waitMs, std::string* why);
  // As NetSocket::SendSome: waits up to waitMs, writes what fits.
  NetSent SendSome(const void* data, size_t len, int waitMs);
  // Whether the collector ended the session (or the connection), read
  // without waiting; what it sent otherwise is read and left.
  bool PeerEnded(std::string* why);
  // Forgets the session without waiting for the peer (the socket is closed by its owner).
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nbl
