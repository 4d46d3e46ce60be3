// Serves arbitrary bytes as the reply to http_get and image_fetch over loopback.
// The first input byte chooses the client and its flags; the rest is the reply, written
// in pieces whose sizes come from the second byte, then the server closes.
// Every host name resolves to 127.0.0.1 here, so redirects never leave the machine.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/settings.h"
#include "util/http_get.h"
#include "util/image_fetch.h"
#include "util/log.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tls.h"

extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*,
                           struct addrinfo** res) {
  if (node == nullptr) return EAI_NONAME;
  auto* info = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
  auto* addr = reinterpret_cast<sockaddr_in*>(info + 1);
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  info->ai_family = AF_INET;
  info->ai_socktype = SOCK_STREAM;
  info->ai_addrlen = sizeof(sockaddr_in);
  info->ai_addr = reinterpret_cast<sockaddr*>(addr);
  *res = info;
  return 0;
}

extern "C" void freeaddrinfo(struct addrinfo* res) { std::free(res); }

namespace {

std::mutex g_mutex;
std::string g_reply;
size_t g_piece = 1;
int g_port = 0;
std::string g_file;

constexpr size_t kMaxReply = 4096;

// Keeps nothing on the heap: a connection still open when the leak check runs must
// not be reported.
void serve_one(int fd) {
  char reply[kMaxReply];
  size_t replySize;
  size_t piece;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    replySize = std::min(g_reply.size(), kMaxReply);
    std::memcpy(reply, g_reply.data(), replySize);
    piece = g_piece;
  }
  // Read the request head first so that the client is waiting for the reply.
  char buf[4096];
  uint32_t last4 = 0;
  bool headDone = false;
  while (!headDone) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !headDone; ++i) {
      last4 = (last4 << 8) | static_cast<unsigned char>(buf[i]);
      headDone = last4 == 0x0D0A0D0A;
    }
  }
  for (size_t off = 0; off < replySize; off += piece) {
    size_t n = std::min(piece, replySize - off);
    if (send(fd, reply + off, n, MSG_NOSIGNAL) < 0) break;
  }
  shutdown(fd, SHUT_WR);
  // Wait for the client to close, so that the waiting state stays on its side.
  while (recv(fd, buf, sizeof buf, 0) > 0) {
  }
  close(fd);
}

void accept_loop(int listenFd) {
  for (;;) {
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::thread(serve_one, fd).detach();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  zuzi::settings_install(zuzi::default_settings());
  zuzi::socket_pool_init();
  std::string error;
  zuzi::tls_init(&error);
  zuzi::ssl_socket_pool_init();
  zuzi::set_log_sink([](std::string_view) {});
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 256) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  g_port = ntohs(addr.sin_port);
  std::thread(accept_loop, fd).detach();
  g_file = "/tmp/zuzi-fuzz-" + std::to_string(getpid()) + ".img";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reply.assign(reinterpret_cast<const char*>(data + 2), std::min(size - 2, kMaxReply));
    g_piece = data[1] == 0 ? 1 << 16 : data[1];
  }
  const int keepAlive = mode & 1;
  const int noRedirect = (mode >> 1) & 1;
  const std::string url = "http://fuzz.test:" + std::to_string(g_port) + "/p?a=1&amp;b=2";
  if (mode & 4) {
    char error[zuzi::IMAGE_ERROR_SIZE] = {};
    int r =
        zuzi::image_fetch(url.c_str(), g_file.c_str(), error, sizeof error, keepAlive, noRedirect);
    if (r < -3 || r > 1) std::abort();
    if (r != 1 && error[0] == '\0') std::abort();
    unlink(g_file.c_str());
  } else {
    zuzi::HttpResult* r =
        zuzi::http_get(url.c_str(), (mode & 8) ? "c=1" : nullptr, keepAlive, noRedirect);
    if (r == nullptr) std::abort();
    if (r->ok == 1 && (r->body == nullptr || r->body[r->bodyLength] != '\0')) std::abort();
    if (r->ok != 1 && r->error == nullptr) std::abort();
    zuzi::http_result_free(r);
  }
  return 0;
}
