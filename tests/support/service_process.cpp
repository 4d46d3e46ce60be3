/*
 * Runs a service as a child process with both output streams on pipes, so a test can find its
 * port, send it requests, read its log and end it. The constructor spawns the child, starts a
 * thread that drains standard error, then blocks until the first standard output line yields the
 * port; failures leave a message in error_ instead of throwing. The log text and its end flag are
 * shared between that thread and callers under mutex_, with changed_ signalling each change.
 * stop() must end the child before joining the thread, which runs until its pipe ends. The
 * remaining functions prepare folders to serve.
 */
#include "support/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace zuzi::test {
namespace {

// Limits a single poll, not a whole exchange: both the constructor and fetch() start it afresh for
// each piece of data.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 15000;

// Owns a descriptor for the lifetime of a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership without closing, so the destructor then does nothing and the caller must
  // close the descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Follows the shell convention: exit code 3 gives 3, death by SIGTERM (15) gives 143, by SIGKILL
// (9) gives 137.
int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child to end, up to timeoutMs; true when it has ended (status set).
bool wait_child(pid_t pid, int timeoutMs, int& status) {
  // A pidfd becomes readable when the process ends, which lets poll wait with a time limit;
  // waitpid has none. A timeoutMs of -1 makes poll wait without limit.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd >= 0) {
    Fd owner(pidFd);
    pollfd entry{pidFd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // The child has not been reaped here, so its pid still belongs to it and the caller can signal
    // it again.
    if (ready == 0) return false;
  }
  pid_t done;
  do {
    // Reaps the child and fetches its status; poll alone would leave a zombie.
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid;
}

}  // namespace

namespace {

ServiceProcess::Command build_folder_command(const std::filesystem::path& root,
                                             const std::vector<std::string>& extraArgs) {
  ServiceProcess::Command command;
  command.program = std::string(ZUZI_BIN_DIR) + "/zuzi-service";
  command.args = {"--root", root.string(), "--port", "0"};
  command.args.insert(command.args.end(), extraArgs.begin(), extraArgs.end());
  return command;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::filesystem::path& root,
                               const std::vector<std::string>& extraArgs)
    : ServiceProcess(build_folder_command(root, extraArgs)) {}

ServiceProcess::ServiceProcess(const Command& command) {
  const std::string& program = command.program;
  std::vector<std::string> args = {program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside args, so args must not change or go away before the
  // spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipe ends out of the started program; the copies made by dup2 below
  // lack the flag and survive as its standard streams.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals are inherited through exec. Clearing the mask and restoring the
  // defaults makes the service react to SIGTERM and SIGINT whatever the test process has set up.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the message uses that value and not errno.
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start " + program + ": " + std::strerror(spawned);
    return;
  }
  // The child holds its own copies of the write ends.
  ::close(outWrite.release());
  ::close(errWrite.release());
  // Kept open until stop(): with no reader left, a later write by the service to standard output
  // would raise SIGPIPE.
  stdoutFd_ = outRead.release();
  // Started before the wait for the first line, as a service that logs a lot while starting could
  // otherwise block on a full pipe and never announce its port.
  stderrReader_ = std::thread([this, fd = errRead.release()] { read_standard_error(fd); });

  // First line: "listening on ADDR:PORT".
  std::string line;
  // The line may arrive in several reads, so pieces are gathered until a line end shows up.
  while (line.find('\n') == std::string::npos) {
    pollfd entry{stdoutFd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kStartTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // Zero means time-out, negative a poll error. The child may still be running; pid_ stays set
    // so that stop() ends it.
    if (ready <= 0) {
      error_ = "zuzi-service did not say where it listens";
      return;
    }
    char buffer[256];
    const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = "zuzi-service ended before listening";
      return;
    }
    line.append(buffer, static_cast<size_t>(got));
  }
  line.resize(line.find('\n'));
  const std::string prefix = "listening on ";
  const size_t colon = line.rfind(':');
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    error_ = "unexpected first line: " + line;
    return;
  }
  port_ = std::atoi(line.c_str() + colon + 1);
  if (port_ <= 0) error_ = "no port in: " + line;
}

ServiceProcess::~ServiceProcess() { stop(); }

std::string ServiceProcess::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Joined without a separator, so pathAndQuery has to bring its own leading slash.
std::string ServiceProcess::url(std::string_view pathAndQuery) const {
  return origin() + std::string(pathAndQuery);
}

// Must agree with the account that write_default_service_files() puts into service.json.
std::string ServiceProcess::default_account_query() { return "u=zuzi-demo&k=zuzi-demo-key"; }

std::string ServiceReply::header(std::string_view name) const {
  // Starting at the first line end skips the status line. The last header line has no line end in
  // head, so end is npos there and the line runs to the end of the text.
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    const size_t colon = line.find(':');
    // Comparing lengths first rules out prefixes: "Content-Length" matches only a line whose colon
    // is at index 14. With repeated headers the first one wins.
    if (colon == name.size()) {
      bool same = true;
      for (size_t i = 0; i < colon && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        return line.substr(valueStart);
      }
    }
    start = end;
  }
  return {};
}

// Any failure returns early with received still false, and socketFd closes the socket on each of
// these paths.
ServiceReply ServiceProcess::fetch(std::string_view pathAndQuery,
                                   const std::vector<std::string>& extraHeaders,
                                   std::string_view method) const {
  ServiceReply reply;
  Fd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socketFd.get() < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return reply;
  std::string request = std::string(method) + " " + std::string(pathAndQuery) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nConnection: close\r\n";
  for (const auto& line : extraHeaders) request += line + "\r\n";
  request += "\r\n";
  size_t sent = 0;
  // send may accept part of the request, so the rest is offered again. MSG_NOSIGNAL turns a
  // connection closed by the service into an error return instead of a SIGPIPE that would end the
  // test.
  while (sent < request.size()) {
    const ssize_t n =
        ::send(socketFd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return reply;
    sent += static_cast<size_t>(n);
  }
  std::string data;
  while (true) {
    pollfd entry{socketFd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, kStartTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return reply;
    char buffer[16384];
    const ssize_t got = ::recv(socketFd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return reply;
    // The request asked for "Connection: close", so the end of the stream marks the end of the
    // answer.
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  const size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  reply.head = data.substr(0, headEnd);
  reply.body = data.substr(headEnd + 4);
  reply.statusLine = reply.head.substr(0, reply.head.find("\r\n"));
  // In "HTTP/1.1 200 OK" the first space is at index 8; atoi reads 200 and stops at the next
  // space.
  const size_t space = reply.statusLine.find(' ');
  if (space != std::string::npos) reply.status = std::atoi(reply.statusLine.c_str() + space + 1);
  const std::string length = reply.header("Content-Length");
  // Compared as text: a 12-byte body needs exactly "12". Without the header, reaching the end of
  // the stream counts as complete.
  reply.received = length.empty() || std::to_string(reply.body.size()) == length;
  return reply;
}

std::string ServiceProcess::standard_error() const {
  std::lock_guard lock(mutex_);
  return stderrText_;
}

bool ServiceProcess::wait_for_standard_error(std::string_view text,
                                             std::chrono::seconds safetyTimeout) {
  std::unique_lock lock(mutex_);
  // The end of the pipe also wakes the wait, so a service that died does not cost the full
  // time-out. The text is searched again afterwards because the wait can finish without it. Text
  // logged before the call counts too.
  changed_.wait_for(lock, safetyTimeout,
                    [&] { return stderrText_.find(text) != std::string::npos || stderrClosed_; });
  return stderrText_.find(text) != std::string::npos;
}

void ServiceProcess::read_standard_error(int fd) {
  Fd owner(fd);
  char buffer[4096];
  while (true) {
    // Read without the lock, since it can block for long and standard_error() must stay usable
    // meanwhile.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    // End of pipe and read errors both finish the thread; waiters are notified so they stop
    // waiting for more text.
    if (got <= 0) {
      stderrClosed_ = true;
      changed_.notify_all();
      return;
    }
    stderrText_.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
}

int ServiceProcess::stop(int signalNumber) {
  int result = -1;
  if (pid_ > 0) {
    ::kill(pid_, signalNumber);
    int status = 0;
    if (!wait_child(pid_, kStopTimeoutMs, status)) {
      // Safety net only: a service that ignores SIGTERM must not hang the test run.
      ::kill(pid_, SIGKILL);
      wait_child(pid_, -1, status);
    }
    result = exit_status_of(status);
    // Makes a second call, such as the destructor's after an explicit stop(), return -1 without
    // signalling a pid the system may have reused.
    pid_ = -1;
  }
  // After the join the collected text is complete and remains readable through standard_error().
  if (stderrReader_.joinable()) stderrReader_.join();
  if (stdoutFd_ >= 0) {
    ::close(stdoutFd_);
    stdoutFd_ = -1;
  }
  return result;
}

std::filesystem::path sample_service_root() {
  return std::filesystem::path(ZUZI_SOURCE_DIR) / "service" / "sample";
}

bool write_default_service_files(const std::filesystem::path& root, int itemRequestsPerMinute) {
  std::error_code ec;
  std::filesystem::create_directories(root / "items", ec);
  if (ec) return false;
  {
    std::ofstream out(root / "service.json", std::ios::binary);
    out << "{\"accounts\": [{\"account1\": \"zuzi-demo\", \"account2\": \"zuzi-demo-key\"}],\n"
        << " \"itemRequestsPerMinute\": " << itemRequestsPerMinute << "}\n";
    if (!out) return false;
  }
  {
    std::ofstream out(root / "config.txt", std::ios::binary);
    out << "0^all^\n";
    if (!out) return false;
  }
  std::filesystem::copy_file(sample_service_root() / "crawler.txt", root / "crawler.txt",
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

TemporaryServiceFolder::TemporaryServiceFolder(int itemRequestsPerMinute) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zuzi-service-XXXXXX").string();
  // mkdtemp replaces the X characters in place. On failure path_ stays empty, which tells the
  // destructor there is nothing to remove.
  if (!::mkdtemp(pattern.data())) return;
  // Set before the files are written, so the folder is removed even when writing them fails.
  path_ = pattern;
  ok_ = write_default_service_files(path_, itemRequestsPerMinute);
}

TemporaryServiceFolder::~TemporaryServiceFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

bool TemporaryServiceFolder::write(const std::filesystem::path& relative,
                                   std::string_view contents) const {
  // An absolute argument would replace path_ in this join, so callers must pass a relative path.
  // An existing file is overwritten.
  const auto target = path_ / relative;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return false;
  std::ofstream out(target, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return static_cast<bool>(out);
}

}  // namespace zuzi::test
