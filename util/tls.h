// TLS client connections over OpenSSL 3: the server certificate is verified against
// the system's trusted roots plus a PEM file (the caFile setting), the host name
// (or IP address) is checked, and SNI is sent for host names.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zuzi {

struct TlsConnection {
  BIO* bio;      // SSL filter stream over the socket; read and write with BIO_read/BIO_write
  SSL_CTX* ctx;  // one reference to the context the connection was made with
  int sock;      // the TCP connection underneath
};

// The PEM file trusted besides the system roots (empty: none) by the contexts made
// from now on; settings_install hands it over.
void tls_set_ca_file(const std::string& caFile);

// Loads the library's strings and makes the shared client context (system roots +
// the caFile handed over). Returns false with a message naming the file when caFile
// cannot be loaded. Calling it again rebuilds the context.
bool tls_init(std::string* error);

// Whether tls_connect uses the shared context of tls_init (the default) or makes a
// context for every connection. Both verify the same way.
void tls_set_shared_context(bool shared);

// A new connection after a completed, verified handshake, or nullptr with
// "BIO_do_connect(ssl_bio) Error." (or the connect message) in error; on failure
// nothing stays open and the library's error queue is printed on standard error.
TlsConnection* tls_connect(const char* host, int32_t port, char* error, size_t errorSize);

// True when neither decrypted bytes nor anything on the socket wait to be read.
bool tls_is_quiet(const TlsConnection* conn);

// Sends the close notification, frees the stream, closes the socket, drops the
// context reference and frees the record. A null connection is ignored.
void tls_close(TlsConnection* conn);

struct TlsConnectionCloser {
  void operator()(TlsConnection* conn) const { tls_close(conn); }
};
using TlsConnectionPtr = std::unique_ptr<TlsConnection, TlsConnectionCloser>;

}  // namespace zuzi
