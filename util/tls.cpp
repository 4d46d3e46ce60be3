/*
 * Opens and closes verified TLS client connections. tls_connect connects a socket, takes a context
 * reference, puts an SSL BIO on the descriptor and shakes hands, then moves all three into one
 * record that tls_close takes apart. The CA file name and the shared context sit behind one
 * non-recursive mutex. A CA file set later reaches the shared context only when tls_init runs
 * again, so the file has to be set first.
 */
#include "util/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "util/tcp_connect.h"

namespace zuzi {
namespace {

std::mutex& context_mutex() {
  static std::mutex m;
  return m;
}
SSL_CTX* g_sharedContext = nullptr;  // guarded by context_mutex()
std::string g_caFile;                // guarded by context_mutex()
std::atomic<bool> g_useShared{true};

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A client context that negotiates the highest version both sides support and
// verifies the peer against the system roots plus the handed-over caFile.
CtxPtr make_context(std::string* error) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    if (error) *error = "SSL_CTX_new failed";
    return nullptr;
  }
  SSL_CTX_set_default_verify_paths(ctx.get());
  std::string caFile;
  {
    std::lock_guard<std::mutex> lock(context_mutex());
    caFile = g_caFile;
  }
  if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
    ERR_clear_error();
    if (error) *error = "caFile: 无法读取证书文件 " + caFile;
    return nullptr;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  return ctx;
}

// One reference to the context a new connection should use.
SSL_CTX* acquire_context() {
  if (g_useShared.load()) {
    std::lock_guard<std::mutex> lock(context_mutex());
    if (g_sharedContext != nullptr) {
      // The reference is taken under the lock, so a concurrent tls_init can drop its own without
      // freeing the context for this connection.
      SSL_CTX_up_ref(g_sharedContext);
      return g_sharedContext;
    }
  }
  // Reached when sharing is off or no shared context exists yet. The lock is already released
  // here; make_context takes the same mutex and would otherwise block on itself.
  return make_context(nullptr).release();
}

void report_failure(char* error, size_t errorSize) {
  if (error != nullptr && errorSize > 0) {
    std::snprintf(error, errorSize, "%s", "BIO_do_connect(ssl_bio) Error.");
  }
  std::fputs("BIO_do_connect(ssl_bio) 错误:\n", stderr);
  ERR_print_errors_fp(stderr);
  ERR_clear_error();
}

bool is_ip_literal(const char* host) {
  unsigned char scratch[16];
  return inet_pton(AF_INET, host, scratch) == 1 || inet_pton(AF_INET6, host, scratch) == 1;
}

}  // namespace

bool tls_init(std::string* error) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  CtxPtr ctx = make_context(error);
  if (!ctx) return false;
  // Locked only after make_context has returned, as that function locks too. A failed rebuild
  // leaves the old context in place. The free below drops one reference, so open connections keep
  // theirs.
  std::lock_guard<std::mutex> lock(context_mutex());
  SSL_CTX_free(g_sharedContext);
  g_sharedContext = ctx.release();
  return true;
}

void tls_set_ca_file(const std::string& caFile) {
  std::lock_guard<std::mutex> lock(context_mutex());
  g_caFile = caFile;
}

void tls_set_shared_context(bool shared) { g_useShared.store(shared); }

TlsConnection* tls_connect(const char* host, int32_t port, char* error, size_t errorSize) {
  // Every early return below destroys the owners in reverse order: BIO, context reference, then
  // descriptor.
  ScopedSocket sock(tcp_connect(host, port, error, errorSize));
  if (!sock) return nullptr;

  ERR_clear_error();
  CtxPtr ctx(acquire_context());
  if (!ctx) {
    report_failure(error, errorSize);
    return nullptr;
  }
  BioPtr bio(BIO_new_ssl(ctx.get(), 1));
  SSL* ssl = nullptr;
  if (!bio || BIO_get_ssl(bio.get(), &ssl) <= 0 || ssl == nullptr) {
    report_failure(error, errorSize);
    return nullptr;
  }
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  // The socket BIO made here does not close the descriptor; we do.
  if (SSL_set_fd(ssl, sock.get()) != 1) {
    report_failure(error, errorSize);
    return nullptr;
  }
  if (is_ip_literal(host)) {
    // An address is matched against the certificate's IP entries, and no SNI goes out because SNI
    // carries host names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
  } else {
    SSL_set_tlsext_host_name(ssl, host);
    SSL_set1_host(ssl, host);
  }
  if (BIO_do_handshake(bio.get()) <= 0 || SSL_get_verify_result(ssl) != X509_V_OK) {
    report_failure(error, errorSize);
    return nullptr;
  }
  auto* conn = static_cast<TlsConnection*>(std::calloc(1, sizeof(TlsConnection)));
  if (conn == nullptr) {
    report_failure(error, errorSize);
    return nullptr;
  }
  // Ownership moves only after the last step that can fail, so no error path meets a half-filled
  // record.
  conn->bio = bio.release();
  conn->ctx = ctx.release();
  conn->sock = sock.release();
  return conn;
}

bool tls_is_quiet(const TlsConnection* conn) {
  if (conn == nullptr || conn->bio == nullptr) return false;
  // Bytes already decrypted inside OpenSSL no longer show on the socket, so both places are
  // checked.
  return BIO_pending(conn->bio) == 0 && socket_is_quiet(conn->sock);
}

void tls_close(TlsConnection* conn) {
  if (conn == nullptr) return;
  if (conn->bio != nullptr) {
    BIO_ssl_shutdown(conn->bio);
    BIO_free_all(conn->bio);
  }
  socket_close(conn->sock);
  SSL_CTX_free(conn->ctx);
  std::free(conn);
  ERR_clear_error();
}

}  // namespace zuzi
