// Start-up and stop of zuzi-service. ZUZI_NEEDS_SERVICE
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/service_process.h"

namespace zuzi::test {
namespace {

// Each signal gets a new process on the same folder, so the second round also shows that a stopped
// service leaves the folder fit for another start.
TEST(ServiceMain, StopsCleanlyOnSigtermAndSigint) {
  TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    ServiceProcess service(folder.path());
    ASSERT_TRUE(service.ok()) << service.error();
    // An answered request proves the service is up and serving before the signal is sent.
    ASSERT_EQ(service.fetch("/config?v=3.5&" + ServiceProcess::default_account_query()).status,
              200);
    EXPECT_EQ(service.stop(signalNumber), 0);
    EXPECT_NE(service.standard_error().find("zuzi-service: stopped"), std::string::npos);
  }
}

// A plain client connection to the service on 127.0.0.1; -1 on failure.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons here and htonl
  // below.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// A service that waited for its clients to hang up would not end here, because the client holds
// its connection open until after the stop.
TEST(ServiceMain, StopsAlsoWithAnIdleKeptAliveConnection) {
  TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  ServiceProcess service(folder.path());
  ASSERT_TRUE(service.ok()) << service.error();
  const int fd = connect_loopback(service.port());
  ASSERT_GE(fd, 0);
  // The path does not exist, and a 404 is enough: the point is a finished exchange that leaves the
  // connection open.
  const std::string request =
      "GET /site/nothing HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
  // With MSG_NOSIGNAL a connection closed by the service shows as a failed send, where SIGPIPE
  // would end the whole test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Zeroed and read one byte short of its size, so the text is terminated however much arrives.
  char reply[64] = {};
  ASSERT_GT(::recv(fd, reply, sizeof reply - 1, 0), 0);
  EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 404", 0), 0u);
  // The connection stays open and idle while the service is told to stop.
  EXPECT_EQ(service.stop(), 0);
  EXPECT_NE(service.standard_error().find("zuzi-service: stopped"), std::string::npos);
  ::close(fd);
}

TEST(ServiceMain, FirstLineNamesTheBoundAddress) {
  TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  ServiceProcess service(folder.path(), {"--bind", "127.0.0.1"});
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_GT(service.port(), 0);
  EXPECT_EQ(service.fetch("/config?v=3.5&" + ServiceProcess::default_account_query()).body,
            "0^all^");
}

// Each answer on a kept-alive connection waits the latency again before its first byte.
TEST(ServiceMain, LatencyHoldsEveryAnswerAlsoOnAKeptAliveConnection) {
  TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  constexpr int kLatencyMs = 150;
  ServiceProcess service(folder.path(), {"--latency", std::to_string(kLatencyMs)});
  ASSERT_TRUE(service.ok()) << service.error();
  const int fd = connect_loopback(service.port());
  ASSERT_GE(fd, 0);
  const std::string request =
      "GET /site/nothing HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
  // The second round uses the same connection; a latency applied once per connection would pass
  // the first round and fail there.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Taken before the send, so the time measured cannot leave out part of the latency. The steady
    // clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The first byte of the answer is what the latency holds back.
    char first = 0;
    // Asks for a single byte, so it returns as soon as the answer begins and leaves the rest in
    // the socket for the loop below.
    ASSERT_EQ(::recv(fd, &first, 1, 0), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(first, 'H');
    EXPECT_GE(waited, std::chrono::milliseconds(kLatencyMs));
    // The rest of the answer, up to the end of its stated body.
    std::string reply(1, first);
    size_t headEnd = std::string::npos;
    size_t length = 0;
    char buffer[512];
    // Reads until the head, the four bytes of the blank line and the stated body are there: a head
    // ending at 100 with a length of 20 needs 124 bytes. Stopping early would leave bytes that the
    // next round takes for the start of its answer.
    while (headEnd == std::string::npos || reply.size() < headEnd + 4 + length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero means the service closed the connection; without this check the loop would spin for
      // ever on an answer cut short.
      ASSERT_GT(n, 0);
      reply.append(buffer, static_cast<size_t>(n));
      // Searches the whole reply and not just the new piece, so a blank line split between two
      // reads is still found. Once headEnd is set, the first test keeps the length from being read
      // again.
      if (headEnd == std::string::npos && (headEnd = reply.find("\r\n\r\n")) != std::string::npos) {
        const size_t at = reply.find("Content-Length: ");
        // Also fails when the header is missing, as npos is larger than any position.
        ASSERT_LT(at, headEnd);
        // 16 is the length of "Content-Length: "; stoul stops at the line end after the digits.
        length = std::stoul(reply.substr(at + 16));
      }
    }
    EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u);
  }
  ::close(fd);
}

TEST(ServiceMain, HelpVersionAndNoInstalledSampleAsData) {
  // The third case shows that help is given even after other valid options, and the last one that
  // a start without --root fails when no sample is found.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the first line of standard output
    std::string err;  // a text standard error holds; "" for an empty one
  } cases[] = {
      {{"--version"}, 0, "zuzi-service 3.5", ""},
      {{"--help"},
       0,
       "usage: zuzi-service [--root DIR] [--port N] [--bind ADDR] [--latency MS]",
       ""},
      {{"--port", "0", "-h"},
       0,
       "usage: zuzi-service [--root DIR] [--port N] [--bind ADDR] [--latency MS]",
       ""},
      // The build folder has no installed sample beside it.
      {{"--port", "0"}, 2, "", "no --root given, and no sample is installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProgramResult r = run_program(bin_path("zuzi-service"), c.args);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.status);
    // Compares the first line alone; with no output at all this is an empty string, as the last
    // case expects.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

// Bad options and bad data both end with status 2, which keeps them apart from the 1 of a port in
// use.
TEST(ServiceMain, RefusesToStartWithoutAUsableFolder) {
  TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  // Two folders, so that the option cases run on data nobody has touched and can fail through the
  // option alone.
  TemporaryServiceFolder broken;
  ASSERT_TRUE(broken.ok());
  struct Case {
    std::string name;
    std::string root;
    std::vector<std::string> args;
    std::string file;  // written into `broken` first
    std::string contents;
    int status;
  };
  const std::string good = folder.path().string();
  const std::string bad = broken.path().string();
  const Case cases[] = {
      {"no such folder", good + "/nothing", {}, "", "", 2},
      {"bad port", good, {"--port", "http"}, "", "", 2},
      {"port out of range", good, {"--port", "70000"}, "", "", 2},
      {"negative latency", good, {"--latency", "-5"}, "", "", 2},
      {"latency not a number", good, {"--latency", "20ms"}, "", "", 2},
      {"unknown option", good, {"--verbose", "1"}, "", "", 2},
      {"service.json not JSON", bad, {}, "service.json", "{accounts", 2},
      {"accounts not an array", bad, {}, "service.json", "{\"accounts\": {}}", 2},
      {"account without a key",
       bad,
       {},
       "service.json",
       "{\"accounts\": [{\"account1\": \"a\"}]}",
       2},
      {"negative limit",
       bad,
       {},
       "service.json",
       "{\"accounts\": [], \"itemRequestsPerMinute\": -1}",
       2},
      {"bad picture recipe", bad, {}, "site/pictures.txt", "img/a.jpg tiff 10 10 plain\n", 2},
      {"bad shops", bad, {}, "shops.json", "{\"shops\": [{\"name\": \"no host\"}]}", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good folder with one file broken.
    ASSERT_TRUE(write_default_service_files(broken.path()));
    // A bad file left by the case before would stop the service by itself and hide whether the
    // present case is refused. Removing a file that is not there is no error.
    std::filesystem::remove(broken.path() / "site" / "pictures.txt");
    std::filesystem::remove(broken.path() / "shops.json");
    if (!c.file.empty()) {
      ASSERT_TRUE(broken.write(c.file, c.contents));
    }
    ServiceProcess service(c.root, c.args);
    EXPECT_FALSE(service.ok());
    // The process has given up by itself; stop() is called here for its exit status.
    EXPECT_EQ(service.stop(), c.status);
    EXPECT_NE(service.standard_error().find("zuzi-service"), std::string::npos)
        << service.standard_error();
  }
}

TEST(ServiceMain, PortInUseIsAnError) {
  TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  ServiceProcess first(folder.path());
  ASSERT_TRUE(first.ok()) << first.error();
  // Given the port the first service really holds, and the first is still running, so the bind has
  // to fail.
  ServiceProcess second(folder.path(), {"--port", std::to_string(first.port())});
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.stop(), 1);
  EXPECT_NE(second.standard_error().find("cannot bind"), std::string::npos);
}

}  // namespace
}  // namespace zuzi::test
