// A build without a TLS library: the class is there, and says so.
#include "platform/tls.h"

namespace nbl {

struct TlsStream::Impl {};

TlsStream::TlsStream() : impl_(std::make_unique<Impl>()) {}
TlsStream::~TlsStream() = default;

bool TlsStream::Available(std::string* why) {
  *why = "tls not available in this build";
  return false;
}

bool TlsStream::Start(NetSocket& /*socket*/, const TlsSettings& /*settings*/, int /*waitMs*/,
                      std::string* why) {
  return Available(why);
}

NetSent TlsStream::SendSome(const void* /*data*/, size_t /*len*/, int /*waitMs*/) {
  NetSent r;
  r.failed = true;
  r.why = "tls not available in this build";
  return r;
}

bool TlsStream::PeerEnded(std::string* why) {
  return !Available(why);
}

void TlsStream::Close() {}

}  // namespace nbl
