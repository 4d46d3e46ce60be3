/*
 * Serves scripted replies on the loopback interface, plain or over TLS: one thread accepts, and
 * each connection gets a worker that reads request heads, picks a reply and plays its steps. The
 * script, the recorded requests, the counters and the open connections are shared under mutex_,
 * and changed_ wakes the wait functions when requests or counts grow. A start-up failure leaves a
 * text in error_ and no thread running. Destruction wakes the blocked threads, then joins the
 * accept thread before the workers.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zuzi::test {

// Held by both open_ and the worker. The descriptor closes with the last reference, so it stays
// valid as long as the server's destructor can find it in open_.
struct ScriptedServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  int number = 0;

  ~Connection() {
    // SSL_set_fd does not hand over the descriptor, so it is closed separately, after the SSL
    // object is freed.
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
  int read_some(char* buffer, int size) {
    if (ssl != nullptr) return SSL_read(ssl, buffer, size);
    int n;
    do {
      n = static_cast<int>(recv(fd, buffer, static_cast<size_t>(size), 0));
    } while (n < 0 && errno == EINTR);
    return n;
  }
  // One send may take only part of the data: if 4 of 10 bytes go out, the loop continues at data +
  // 4 with 6 left.
  bool write_all(const char* data, size_t size) {
    while (size > 0) {
      int n;
      if (ssl != nullptr) {
        n = SSL_write(ssl, data, static_cast<int>(size));
      } else {
        n = static_cast<int>(send(fd, data, size, MSG_NOSIGNAL));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
};

// The static makers start from an empty reply and add one step; the then_ methods return the same
// object, so steps can be chained in playing order.
Reply Reply::whole(std::string bytes) {
  Reply r;
  r.then_whole(std::move(bytes));
  return r;
}
Reply Reply::bytewise(std::string bytes) {
  Reply r;
  r.then_bytewise(std::move(bytes));
  return r;
}
Reply Reply::close_now() {
  Reply r;
  r.then_close();
  return r;
}
Reply& Reply::then_whole(std::string bytes) {
  steps.push_back({ReplyStep::kWhole, std::move(bytes), {}});
  return *this;
}
Reply& Reply::then_bytewise(std::string bytes) {
  steps.push_back({ReplyStep::kBytewise, std::move(bytes), {}});
  return *this;
}
Reply& Reply::then_pause(std::chrono::milliseconds pause) {
  steps.push_back({ReplyStep::kPause, {}, pause});
  return *this;
}
Reply& Reply::then_close() {
  steps.push_back({ReplyStep::kClose, {}, {}});
  return *this;
}

// Each header in extraHeaders must end with CRLF, because the blank line that ends the head
// follows directly. The status line is passed without one.
std::string http_response(const std::string& body, const std::string& extraHeaders,
                          const std::string& statusLine) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
         "\r\n" + body;
}

std::string chunked_response(const std::vector<std::string>& chunks,
                             const std::string& extraHeaders) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + extraHeaders + "\r\n";
  char size[16];
  for (const std::string& c : chunks) {
    // The size is written in hexadecimal: 26 bytes give 1a. An empty chunk would write 0, which
    // ends the body for the client at that point.
    std::snprintf(size, sizeof size, "%zx\r\n", c.size());
    out += size;
    out += c;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

// Walks the lines after the request line and returns the first match, ignoring case in the name
// and dropping leading spaces. A missing header and one with an empty value both give an empty
// string.
std::string Request::header(const std::string& name) const {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string line =
        head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t colon = line.find(':');
    // Comparing the lengths first keeps a prefix from matching: for Host, the line Host-X: 1 has
    // its colon at 6, not 4.
    if (colon != std::string::npos && colon == name.size() &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    // The head is stored without its closing CRLF, so the last line gives npos here and ends the
    // loop after it was checked.
    pos = end;
  }
  return {};
}

ScriptedServer::ScriptedServer(uint16_t port) { start(port); }

// The first certificate in the PEM text becomes the server's own and the following ones its chain,
// so their order matters. Listening starts only when certificate and key have both loaded.
ScriptedServer::ScriptedServer(uint16_t port, const TlsServerIdentity& identity) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool loaded = false;
  if (ctx != nullptr) {
    BIO* certs = BIO_new_mem_buf(identity.certificateChainPem.data(),
                                 static_cast<int>(identity.certificateChainPem.size()));
    X509* leaf = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
    loaded = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1;
    // The context took its own reference to the leaf, so this one is released; the extra
    // certificates below change owner instead.
    X509_free(leaf);
    while (loaded) {
      X509* extra = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
      if (extra == nullptr) break;
      SSL_CTX_add_extra_chain_cert(ctx, extra);  // the context takes it
    }
    BIO_free(certs);
    BIO* key = BIO_new_mem_buf(identity.privateKeyPem.data(),
                               static_cast<int>(identity.privateKeyPem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    loaded = loaded && pkey != nullptr && SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
    EVP_PKEY_free(pkey);
    BIO_free(key);
    // Reading past the last certificate leaves an error in the thread's queue, which a later TLS
    // call could take for its own.
    ERR_clear_error();
  }
  if (!loaded) {
    // tlsContext_ is not set on this path, so the destructor does not free the context a second
    // time.
    SSL_CTX_free(ctx);
    error_ = "cannot load the TLS identity";
    return;
  }
  tlsContext_ = ctx;
  start(port);
}

void ScriptedServer::start(uint16_t port) {
  // TLS writes do not pass MSG_NOSIGNAL, so a client that hung up could otherwise end the test
  // process. The setting is process-wide and outlasts the server.
  std::signal(SIGPIPE, SIG_IGN);
  defaultReply_ = Reply::whole(http_response("not scripted", "", "HTTP/1.1 404 Not Found"));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  int one = 1;
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    error_ = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return;
  }
  // For port 0 the system picks a free port, so the real number is read back.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    close(fd);
    return;
  }
  listenFd_ = fd;
  // Started last, because accept_loop reads listenFd_ and wakePipe_ without the lock.
  acceptThread_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    // Under one lock, so a connection accepted at this moment is either already in open_ and shut
    // down here, or sees stopping_ and is dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& c : open_) shutdown(c->fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (wakePipe_[1] >= 0) {
    char b = 1;
    (void)!write(wakePipe_[1], &b, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // No worker is added once the accept thread has ended. They are joined without the lock, since
    // each needs it to finish.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // The descriptors and the TLS context go last, when no thread can use them.
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : wakePipe_) {
    if (fd >= 0) close(fd);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::string ScriptedServer::origin() const {
  bool tls = tlsContext_ != nullptr;
  std::string scheme = tls ? "https://127.0.0.1" : "http://127.0.0.1";
  // Only the scheme's own default port is left out: 443 without TLS is still written as :443.
  if ((tls && port_ == 443) || (!tls && port_ == 80)) return scheme;
  return scheme + ":" + std::to_string(port_);
}

void ScriptedServer::push_reply(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(reply));
}

void ScriptedServer::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptedServer::set_default_reply(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultReply_ = std::move(reply);
}

int ScriptedServer::connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int ScriptedServer::closed_connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closedConnections_;
}

int ScriptedServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(requests_.size());
}

std::vector<Request> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedServer::wait_for_requests(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before waiting, so earlier requests count: n is the total since the
  // start, not a number of further ones.
  return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(requests_.size()) >= n; });
}

bool ScriptedServer::wait_for_connections(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

bool ScriptedServer::wait_for_closed_connections(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closedConnections_ >= n; });
}

Reply ScriptedServer::next_reply(const Request& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The script is shared by all connections and used in the order their requests get here. A
    // reply pushed after it ran out is again taken before the handler.
    if (scriptNext_ < script_.size()) return script_[scriptNext_++];
    if (!handler_) return defaultReply_;
    // Copied so that it runs without the lock: it may call the server's own methods, and workers
    // may run it at the same time.
    handler = handler_;
  }
  return handler(request);
}

void ScriptedServer::accept_loop() {
  for (;;) {
    // Waits without a time limit; the byte the destructor writes to the wake pipe ends it.
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // Otherwise Nagle's algorithm could hold back and merge the single bytes of a bytewise reply.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;  // conn closes the descriptor
    conn->number = ++connections_;
    open_.push_back(conn);
    workers_.emplace_back([this, conn] { serve(conn); });
    changed_.notify_all();
  }
}

// Answers requests on one connection until the client closes, a write fails, a close step is
// reached or the server stops. Without a close step the connection stays open for the next
// request.
void ScriptedServer::serve(std::shared_ptr<Connection> conn) {
  bool alive = true;
  if (tlsContext_ != nullptr) {
    conn->ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
    SSL_set_fd(conn->ssl, conn->fd);
    // The handshake runs in the worker, so a slow client does not hold up accepting. A failed one
    // skips the request loop but still counts as a closed connection.
    if (SSL_accept(conn->ssl) != 1) alive = false;
    ERR_clear_error();
  }
  std::string pending;
  char buffer[16384];
  while (alive) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      int n = conn->read_some(buffer, sizeof buffer);
      if (n <= 0) {
        alive = false;
        break;
      }
      pending.append(buffer, static_cast<size_t>(n));
    }
    if (!alive) break;
    Request request;
    request.head = pending.substr(0, end);
    // Bytes behind the blank line stay in pending, so a second request head that arrived in the
    // same read is answered without reading again.
    pending.erase(0, end + 4);
    request.connection = conn->number;
    size_t sp1 = request.head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : request.head.find(' ', sp1 + 1);
    size_t eol = request.head.find("\r\n");
    request.method = request.head.substr(0, sp1);
    if (sp1 != std::string::npos) {
      // In GET /a HTTP/1.1 the spaces are at 3 and 6, so the target has 6 - 3 - 1 = 2 characters.
      // Without a version it runs to the end of the line.
      size_t stop = sp2 != std::string::npos && sp2 < eol ? sp2 : eol;
      request.target =
          request.head.substr(sp1 + 1, stop == std::string::npos ? stop : stop - sp1 - 1);
    }
    Reply reply = next_reply(request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded after the reply is chosen and before it is sent: a client holding the reply finds
      // its request here, while a handler does not yet see the one it is answering.
      requests_.push_back(request);
    }
    changed_.notify_all();
    for (const ReplyStep& step : reply.steps) {
      if (!alive) break;
      switch (step.kind) {
        case ReplyStep::kWhole:
          alive = conn->write_all(step.bytes.data(), step.bytes.size());
          break;
        case ReplyStep::kBytewise:
          for (size_t i = 0; alive && i < step.bytes.size(); ++i) {
            alive = conn->write_all(step.bytes.data() + i, 1);
          }
          break;
        case ReplyStep::kPause: {
          std::unique_lock<std::mutex> lock(mutex_);
          // Waiting on changed_ lets the destructor cut the pause short; other notifications only
          // test the condition again.
          changed_.wait_for(lock, step.pause, [&] { return stopping_; });
          alive = !stopping_;
          break;
        }
        case ReplyStep::kClose:
          alive = false;
          break;
      }
    }
  }
  // The TLS close notice has to go out before the socket is shut down.
  if (conn->ssl != nullptr) SSL_shutdown(conn->ssl);
  // The client sees the end now, though the descriptor is closed only by the Connection's
  // destructor.
  shutdown(conn->fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (*it == conn) {
      open_.erase(it);
      break;
    }
  }
  ++closedConnections_;
  changed_.notify_all();
}

}  // namespace zuzi::test
