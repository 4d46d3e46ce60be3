// A scripted loopback HTTP server for tests and benchmarks.
//
// It listens on 127.0.0.1 (port 0 picks a free port; 80 or 443 need the
// ZUZI_NEEDS_LOW_PORTS marker in the test file), reads each request head up to the
// blank line, records it, and answers with the next scripted Reply (or the handler's,
// or the default one). A Reply is a list of steps: bytes written whole, bytes written
// one byte per write, a pause, or closing the connection. Without a closing step the
// connection stays open for the next request. Connections are counted.
//
// With a TlsServerIdentity the server speaks TLS (certificate chain and key as PEM).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuzi::test {

struct ReplyStep {
  enum Kind { kWhole, kBytewise, kPause, kClose } kind = kWhole;
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

struct Reply {
  std::vector<ReplyStep> steps;

  // The bytes in one write; the connection stays open.
  static Reply whole(std::string bytes);
  // The bytes one byte per write; the connection stays open.
  static Reply bytewise(std::string bytes);
  // Closes the connection without answering.
  static Reply close_now();
  Reply& then_whole(std::string bytes);
  Reply& then_bytewise(std::string bytes);
  Reply& then_pause(std::chrono::milliseconds pause);
  Reply& then_close();
};

// "HTTP/1.1 200 OK" reply with a Content-Length header; extraHeaders are whole lines,
// each ending in "\r\n".
std::string http_response(const std::string& body, const std::string& extraHeaders = "",
                          const std::string& statusLine = "HTTP/1.1 200 OK");
// Chunked reply of the given chunks (each written with its hexadecimal size line).
std::string chunked_response(const std::vector<std::string>& chunks,
                             const std::string& extraHeaders = "");

struct Request {
  std::string head;    // request line and header lines, without the blank line
  std::string method;  // "GET"
  std::string target;  // the path and query as sent
  int connection = 0;  // 1-based number of the connection it came on
  // Value of a header (name compared without regard to case), empty when absent.
  std::string header(const std::string& name) const;
};

struct TlsServerIdentity {
  std::string certificateChainPem;  // server certificate first
  std::string privateKeyPem;
};

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit ScriptedServer(uint16_t port = 0);
  ScriptedServer(uint16_t port, const TlsServerIdentity& identity);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // False when the port could not be bound; error() says why.
  bool ok() const { return listenFd_ >= 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (no port for 80; "https://" and no port for 443 with TLS).
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }

  // Replies used in order, one per request, before the handler and the default.
  void push_reply(Reply reply);
  void set_handler(Handler handler);
  // Used when no scripted reply is left and no handler is set. Initially a 404 reply.
  void set_default_reply(Reply reply);

  int connection_count() const;
  int request_count() const;
  std::vector<Request> requests() const;
  // Waits until at least n requests arrived (false on time-out).
  bool wait_for_requests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until at least n connections were accepted.
  bool wait_for_connections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until at least n connections were closed by either side.
  bool wait_for_closed_connections(int n,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  int closed_connection_count() const;

 private:
  struct Connection;
  void start(uint16_t port);
  void accept_loop();
  void serve(std::shared_ptr<Connection> conn);
  Reply next_reply(const Request& request);

  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string error_;
  void* tlsContext_ = nullptr;  // SSL_CTX*

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reply> script_;
  size_t scriptNext_ = 0;
  Handler handler_;
  Reply defaultReply_;
  std::vector<Request> requests_;
  int connections_ = 0;
  int closedConnections_ = 0;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Connection>> open_;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

}  // namespace zuzi::test
