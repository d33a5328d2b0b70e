// TLS with OpenSSL, on a non-blocking socket: every step that wants the
// network waits on the socket for what is left of its time. The library is
// loaded when TLS is first asked for: a run that sends nothing over TLS (most
// runs, every replay) neither loads nor relocates it at start, and a machine
// without it runs and says why when TLS is configured.
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/tls.h"

namespace nbl {
namespace {

using Clock = std::chrono::steady_clock;

// The library's functions this sender calls, looked up once; the types are
// the headers' own. (The headers' macros for the mode, the minimum version
// and the server name are calls of the ctrl functions.)
struct Ssl {
  decltype(&::TLS_client_method) client_method;
  decltype(&::SSL_CTX_new) ctx_new;
  decltype(&::SSL_CTX_free) ctx_free;
  decltype(&::SSL_CTX_ctrl) ctx_ctrl;
  decltype(&::SSL_CTX_set_verify) ctx_set_verify;
  decltype(&::SSL_CTX_load_verify_locations) ctx_load_verify_locations;
  decltype(&::SSL_CTX_use_certificate_chain_file) ctx_use_certificate_chain_file;
  decltype(&::SSL_CTX_use_PrivateKey_file) ctx_use_private_key_file;
  decltype(&::SSL_CTX_check_private_key) ctx_check_private_key;
  decltype(&::SSL_new) ssl_new;
  decltype(&::SSL_free) ssl_free;
  decltype(&::SSL_ctrl) ssl_ctrl;
  decltype(&::SSL_get0_param) get0_param;
  decltype(&::SSL_set_fd) set_fd;
  decltype(&::SSL_connect) connect;
  decltype(&::SSL_get_verify_result) get_verify_result;
  decltype(&::SSL_get_error) get_error;
  decltype(&::SSL_write) write;
  decltype(&::SSL_read) read;
  decltype(&::SSL_pending) pending;
  decltype(&::SSL_shutdown) shutdown;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc;
  decltype(&::X509_VERIFY_PARAM_set_hostflags) param_set_hostflags;
  decltype(&::X509_VERIFY_PARAM_set1_host) param_set1_host;
  decltype(&::X509_verify_cert_error_string) verify_cert_error_string;
  decltype(&::ERR_get_error) err_get_error;
  decltype(&::ERR_error_string_n) err_error_string_n;
  decltype(&::ERR_clear_error) err_clear_error;
};

// Loaded once for the process, as the dynamic linker would have at start;
// null with the reason when the library or one of its functions is missing.
const Ssl* LoadSsl(std::string* why) {
  static std::once_flag once;
  static Ssl ssl;
  static std::string failure;
  std::call_once(once, [] {
    void* lib = dlopen(NBL_LIBSSL_NAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      failure = std::string("TLS library ") + NBL_LIBSSL_NAME +
                " cannot be loaded: " + (e != nullptr ? e : "no reason given");
      return;
    }
    // libssl's own dependencies (libcrypto) are searched through its handle.
    auto find = [lib](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (fn == nullptr && failure.empty())
        failure = std::string("TLS library ") + NBL_LIBSSL_NAME + " has no " + name;
    };
    find(ssl.client_method, "TLS_client_method");
    find(ssl.ctx_new, "SSL_CTX_new");
    find(ssl.ctx_free, "SSL_CTX_free");
    find(ssl.ctx_ctrl, "SSL_CTX_ctrl");
    find(ssl.ctx_set_verify, "SSL_CTX_set_verify");
    find(ssl.ctx_load_verify_locations, "SSL_CTX_load_verify_locations");
    find(ssl.ctx_use_certificate_chain_file, "SSL_CTX_use_certificate_chain_file");
    find(ssl.ctx_use_private_key_file, "SSL_CTX_use_PrivateKey_file");
    find(ssl.ctx_check_private_key, "SSL_CTX_check_private_key");
    find(ssl.ssl_new, "SSL_new");
    find(ssl.ssl_free, "SSL_free");
    find(ssl.ssl_ctrl, "SSL_ctrl");
    find(ssl.get0_param, "SSL_get0_param");
    find(ssl.set_fd, "SSL_set_fd");
    find(ssl.connect, "SSL_connect");
    find(ssl.get_verify_result, "SSL_get_verify_result");
    find(ssl.get_error, "SSL_get_error");
    find(ssl.write, "SSL_write");
    find(ssl.read, "SSL_read");
    find(ssl.pending, "SSL_pending");
    find(ssl.shutdown, "SSL_shutdown");
    find(ssl.param_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
    find(ssl.param_set_hostflags, "X509_VERIFY_PARAM_set_hostflags");
    find(ssl.param_set1_host, "X509_VERIFY_PARAM_set1_host");
    find(ssl.verify_cert_error_string, "X509_verify_cert_error_string");
    find(ssl.err_get_error, "ERR_get_error");
    find(ssl.err_error_string_n, "ERR_error_string_n");
    find(ssl.err_clear_error, "ERR_clear_error");
  });
  if (!failure.empty()) {
    if (why != nullptr) *why = failure;
    return nullptr;
  }
  return &ssl;
}

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The library's queued errors as one text (and the queue emptied).
std::string LibraryErrors(const Ssl& lib) {
  std::string text;
  while (unsigned long e = lib.err_get_error()) {
    char one[256];
    lib.err_error_string_n(e, one, sizeof one);
    if (!text.empty()) text += "; ";
    text += one;
  }
  return text.empty() ? "no reason given" : text;
}

}  // namespace

struct TlsStream::Impl {
  const Ssl* lib = nullptr;  // set by Start; null before
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  NetSocket* socket = nullptr;

  ~Impl() { Free(); }
  void Free() {
    if (ssl != nullptr) lib->ssl_free(ssl);
    if (ctx != nullptr) lib->ctx_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
    socket = nullptr;
  }
  // Waits for what the library asked for (after rc from one of its calls);
  // false when it failed or the wait ended.
  bool WaitFor(int rc, Clock::time_point deadline, bool* failed) {
    const int e = lib->get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ) return socket->Wait(false, MsLeft(deadline));
    if (e == SSL_ERROR_WANT_WRITE) return socket->Wait(true, MsLeft(deadline));
    *failed = true;
    return false;
  }
};

TlsStream::TlsStream() : impl_(std::make_unique<Impl>()) {}
TlsStream::~TlsStream() = default;

bool TlsStream::Available(std::string* why) {
  return LoadSsl(why) != nullptr;
}

bool TlsStream::Start(NetSocket& socket, const TlsSettings& s, int waitMs, std::string* why) {
  Close();
  const Ssl* lib = LoadSsl(why);
  if (lib == nullptr) return false;
  Impl& t = *impl_;
  t.lib = lib;
  lib->err_clear_error();
  t.ctx = lib->ctx_new(lib->client_method());
  if (t.ctx == nullptr) {
    *why = "TLS: " + LibraryErrors(*lib);
    return false;
  }
  lib->ctx_ctrl(t.ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  lib->ctx_set_verify(t.ctx, SSL_VERIFY_PEER, nullptr);
  if (lib->ctx_load_verify_locations(t.ctx, s.caFile.c_str(), nullptr) != 1) {
    *why = "CAFile " + s.caFile + " cannot be used: " + LibraryErrors(*lib);
    Close();
    return false;
  }
  if (!s.certFile.empty()) {
    if (lib->ctx_use_certificate_chain_file(t.ctx, s.certFile.c_str()) != 1) {
      *why = "CertFile " + s.certFile + " cannot be used: " + LibraryErrors(*lib);
      Close();
      return false;
    }
    const std::string& key = s.keyFile.empty() ? s.certFile : s.keyFile;
    if (lib->ctx_use_private_key_file(t.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        lib->ctx_check_private_key(t.ctx) != 1) {
      *why = "KeyFile " + key + " cannot be used: " + LibraryErrors(*lib);
      Close();
      return false;
    }
  }
  t.ssl = lib->ssl_new(t.ctx);
  if (t.ssl == nullptr) {
    *why = "TLS: " + LibraryErrors(*lib);
    Close();
    return false;
  }
  // The sender keeps its buffer until it is written whole; it may take part of it at a time.
  lib->ssl_ctrl(t.ssl, SSL_CTRL_MODE,
                SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  X509_VERIFY_PARAM* param = lib->get0_param(t.ssl);
  // An address is matched against the certificate's IP entries, a name
  // against its DNS names (and sent as SNI).
  if (lib->param_set1_ip_asc(param, s.host.c_str()) != 1) {
    lib->err_clear_error();
    lib->param_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (lib->param_set1_host(param, s.host.c_str(), 0) != 1 ||
        lib->ssl_ctrl(t.ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                      const_cast<char*>(s.host.c_str())) != 1) {
      *why = "TLS: host " + s.host + ": " + LibraryErrors(*lib);
      Close();
      return false;
    }
  }
  if (lib->set_fd(t.ssl, static_cast<int>(socket.handle())) != 1) {
    *why = "TLS: " + LibraryErrors(*lib);
    Close();
    return false;
  }
  t.socket = &socket;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int rc = lib->connect(t.ssl);
    if (rc == 1) return true;
    bool failed = false;
    if (t.WaitFor(rc, deadline, &failed)) continue;
    const long verify = lib->get_verify_result(t.ssl);
    if (verify != X509_V_OK)
      *why = "the collector's certificate: " + std::string(lib->verify_cert_error_string(verify));
    else if (failed)
      *why = "TLS handshake: " + LibraryErrors(*lib);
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
  const Ssl& lib = *t.lib;
  for (;;) {
    lib.err_clear_error();
    const int n = lib.write(t.ssl, data, chunk);
    if (n > 0) {
      r.bytes = static_cast<size_t>(n);
      return r;
    }
    bool failed = false;
    if (t.WaitFor(n, deadline, &failed)) continue;
    if (!failed) return r;  // no room within the wait: tried again with the same bytes
    r.failed = true;
    const int e = lib.get_error(t.ssl, n);
    r.why = e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN
                ? "the collector closed the connection"
                : "TLS: " + LibraryErrors(lib);
    return r;
  }
}

bool TlsStream::PeerEnded(std::string* why) {
  Impl& t = *impl_;
  if (t.ssl == nullptr) {
    *why = "no TLS session";
    return true;
  }
  const Ssl& lib = *t.lib;
  for (int reads = 0; reads < 64; ++reads) {
    if (lib.pending(t.ssl) == 0 && !t.socket->Wait(false, 0)) return false;
    char scratch[4096];
    lib.err_clear_error();
    const int n = lib.read(t.ssl, scratch, sizeof scratch);
    if (n > 0) continue;  // a collector sends nothing back: read and left
    switch (lib.get_error(t.ssl, n)) {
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
        *why = "TLS: " + LibraryErrors(lib);
        return true;
    }
  }
  return false;
}

void TlsStream::Close() {
  Impl& t = *impl_;
  if (t.lib == nullptr) return;  // never started: nothing of the library's to free
  if (t.ssl != nullptr) {
    t.lib->err_clear_error();
    t.lib->shutdown(t.ssl);  // the close_notify, sent once if there is room; never waited for
  }
  t.Free();
  t.lib->err_clear_error();
}

}  // namespace nbl
