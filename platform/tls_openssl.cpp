// TLS with OpenSSL, on a non-blocking socket: every step that wants the
// network waits on the socket for what is left of its time.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <climits>

#include "platform/tls.h"

namespace nbl {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The library's queued errors as one text (and the queue emptied).
std::string LibraryErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char one[256];
    ERR_error_string_n(e, one, sizeof one);
    if (!text.empty()) text += "; ";
    text += one;
  }
  return text.empty() ? "no reason given" : text;
}

}  // namespace

struct TlsStream::Impl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  NetSocket* socket = nullptr;

  ~Impl() { Free(); }
  void Free() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
    socket = nullptr;
  }
  // Waits for what the library asked for (after rc from one of its calls);
  // false when it failed or the wait ended.
  bool WaitFor(int rc, Clock::time_point deadline, bool* failed) {
    const int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ) return socket->Wait(false, MsLeft(deadline));
    if (e == SSL_ERROR_WANT_WRITE) return socket->Wait(true, MsLeft(deadline));
    *failed = true;
    return false;
  }
};

TlsStream::TlsStream() : impl_(std::make_unique<Impl>()) {}
TlsStream::~TlsStream() = default;

bool TlsStream::Available(std::string* /*why*/) {
  return true;
}

bool TlsStream::Start(NetSocket& socket, const TlsSettings& s, int waitMs, std::string* why) {
  Close();
  ERR_clear_error();
  Impl& t = *impl_;
  t.ctx = SSL_CTX_new(TLS_client_method());
  if (t.ctx == nullptr) {
    *why = "TLS: " + LibraryErrors();
    return false;
  }
  SSL_CTX_set_min_proto_version(t.ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(t.ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(t.ctx, s.caFile.c_str(), nullptr) != 1) {
    *why = "CAFile " + s.caFile + " cannot be used: " + LibraryErrors();
    Close();
    return false;
  }
  if (!s.certFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(t.ctx, s.certFile.c_str()) != 1) {
      *why = "CertFile " + s.certFile + " cannot be used: " + LibraryErrors();
      Close();
      return false;
    }
    const std::string& key = s.keyFile.empty() ? s.certFile : s.keyFile;
    if (SSL_CTX_use_PrivateKey_file(t.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(t.ctx) != 1) {
      *why = "KeyFile " + key + " cannot be used: " + LibraryErrors();
      Close();
      return false;
    }
  }
  t.ssl = SSL_new(t.ctx);
  if (t.ssl == nullptr) {
    *why = "TLS: " + LibraryErrors();
    Close();
    return false;
  }
  // The sender keeps its buffer until it is written whole; it may take part of it at a time.
  SSL_set_mode(t.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  X509_VERIFY_PARAM* param = SSL_get0_param(t.ssl);
  // An address is matched against the certificate's IP entries, a name
  // against its DNS names (and sent as SNI).
  if (X509_VERIFY_PARAM_set1_ip_asc(param, s.host.c_str()) != 1) {
    ERR_clear_error();
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, s.host.c_str(), 0) != 1 ||
        SSL_set_tlsext_host_name(t.ssl, s.host.c_str()) != 1) {
      *why = "TLS: host " + s.host + ": " + LibraryErrors();
      Close();
      return false;
    }
  }
  if (SSL_set_fd(t.ssl, static_cast<int>(socket.handle())) != 1) {
    *why = "TLS: " + LibraryErrors();
    Close();
    return false;
  }
  t.socket = &socket;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int rc = SSL_connect(t.ssl);
    if (rc == 1) return true;
    bool failed = false;
    if (t.WaitFor(rc, deadline, &failed)) continue;
    const long verify = SSL_get_verify_result(t.ssl);
    if (verify != X509_V_OK)
      *why = "the collector's certificate: " + std::string(X509_verify_cert_error_string(verify));
    else if (failed)
      *why = "TLS handshake: " + LibraryErrors();
    else
      *why = "TLS handshake: no answer within " + std::to_string(waitMs) + " ms";
    Close();
    return false;
  }
}

NetSent TlsStream::SendSome(const void* data, size_t len, int waitMs) {
  NetSent r;
  Impl& t = *impl_;
  if (t.ssl == nullptr) {
    r.failed = true;
    r.why = "no TLS session";
    return r;
  }
  if (len == 0) return r;
  const int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    ERR_clear_error();
    const int n = SSL_write(t.ssl, data, chunk);
    if (n > 0) {
      r.bytes = static_cast<size_t>(n);
      return r;
    }
    bool failed = false;
    if (t.WaitFor(n, deadline, &failed)) continue;
    if (!failed) return r;  // no room within the wait: tried again with the same bytes
    r.failed = true;
    const int e = SSL_get_error(t.ssl, n);
    r.why = e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN
                ? "the collector closed the connection"
                : "TLS: " + LibraryErrors();
    return r;
  }
}

bool TlsStream::PeerEnded(std::string* why) {
  Impl& t = *impl_;
  if (t.ssl == nullptr) {
    *why = "no TLS session";
    return true;
  }
  for (int reads = 0; reads < 64; ++reads) {
    if (SSL_pending(t.ssl) == 0 && !t.socket->Wait(false, 0)) return false;
    char scratch[4096];
    ERR_clear_error();
    const int n = SSL_read(t.ssl, scratch, sizeof scratch);
    if (n > 0) continue;  // a collector sends nothing back: read and left
    switch (SSL_get_error(t.ssl, n)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return false;  // a record not yet whole, or one of the session's own (a ticket)
      case SSL_ERROR_ZERO_RETURN:
        *why = "the collector ended the TLS session";
        return true;
      case SSL_ERROR_SYSCALL:
        *why = "the collector closed the connection";
        return true;
      default:
        *why = "TLS: " + LibraryErrors();
        return true;
    }
  }
  return false;
}

void TlsStream::Close() {
  Impl& t = *impl_;
  if (t.ssl != nullptr) {
    ERR_clear_error();
    SSL_shutdown(t.ssl);  // the close_notify, sent once if there is room; never waited for
  }
  t.Free();
  ERR_clear_error();
}

}  // namespace nbl
