// Runs build/bin/zuzi-service for a test: started on a folder with --port 0, the port
// read from its first line ("listening on ADDR:PORT"), stopped (SIGTERM, then waited
// for) by the destructor. Standard error (the access log) is collected and can be
// awaited.
//
// The folder it serves (see also the README, section "zuzi-service"):
//   service.json    {"accounts": [{"account1": "zuzi-demo", "account2": "zuzi-demo-key"}],
//                    "itemRequestsPerMinute": 0}   (0 or absent: no limit; required file)
//   config.txt      the /config answer, e.g. "0^all^" (trailing line ends dropped)
//   crawler.txt     the /crawler answer, one field per line, joined with "~";
//                   lines beginning with '#' are comments, an empty line is an empty field
//   items/ID.json   the item object of id ID, answered as {"item_get_response":{"item":...}};
//                   a file whose object already holds "item_get_response" or
//                   "error_response" is answered as it is. A missing file answers an
//                   error_response whose sub_msg holds "没有找到宝贝".
//   shops.json      optional shops whose category pages are made from the catalog
//   site/           files served under /site/ (a directory serves its index.html);
//                   site/pictures.txt: optional picture recipes made on first request,
//                   "PATH FORMAT WIDTH HEIGHT KIND [SEED]" (jpeg|png|gif|bmp;
//                   plain|noise|alpha|animated) or "PATH -> TARGET" (a 302 redirect)
// In every answer and in text files of the site "{origin}" becomes "http://127.0.0.1:PORT".
// HTML files declaring charset=gbk are kept in UTF-8 and served converted to GBK.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zuzi::test {

// One answer of the service, as received.
struct ServiceReply {
  bool received = false;   // a whole answer arrived
  int status = 0;          // from the status line
  std::string statusLine;  // "HTTP/1.1 200 OK"
  std::string head;        // status line and header lines, without the blank line
  std::string body;
  // Value of a header (name without regard to case), empty when absent.
  std::string header(std::string_view name) const;
};

class ServiceProcess {
 public:
  // Starts the service on root; extraArgs are appended to the command line.
  // Check ok() (and error()) before using it.
  explicit ServiceProcess(const std::filesystem::path& root,
                          const std::vector<std::string>& extraArgs = {});
  // Any zuzi-service program with exactly these arguments (which must make it
  // announce its port: "--port", "0").
  struct Command {
    std::string program;
    std::vector<std::string> args;
  };
  explicit ServiceProcess(const Command& command);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:PORT", the text that replaces {origin}.
  std::string origin() const;
  // origin() followed by pathAndQuery ("/item?...").
  std::string url(std::string_view pathAndQuery) const;
  // Query of the default accounts: "u=zuzi-demo&k=zuzi-demo-key".
  static std::string default_account_query();

  // GET (or another method) of pathAndQuery with "Connection: close"; extraHeaders are
  // whole lines without their line end ("Cookie: a=b").
  ServiceReply fetch(std::string_view pathAndQuery,
                     const std::vector<std::string>& extraHeaders = {},
                     std::string_view method = "GET") const;

  // Everything written to standard error so far.
  std::string standard_error() const;
  // Waits until standard error holds text (or the service ended, or the safety time-out
  // passed); true when it does.
  bool wait_for_standard_error(std::string_view text,
                               std::chrono::seconds safetyTimeout = std::chrono::seconds(30));

  // Stops the service with the signal (SIGTERM unless told) and returns its exit status
  // (128 + signal when killed by one, -1 when it was not running). Called by the
  // destructor when not called before.
  int stop(int signalNumber = 15);

 private:
  void read_standard_error(int fd);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
  int stdoutFd_ = -1;
  std::thread stderrReader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stderrText_;
  bool stderrClosed_ = false;
};

// The sample folder of the repository (service/sample).
std::filesystem::path sample_service_root();

// Writes service.json (the default accounts and the given limit), config.txt ("0^all^")
// and a copy of the sample's crawler.txt into root, creating root and root/items.
// Returns false when a file cannot be written.
bool write_default_service_files(const std::filesystem::path& root, int itemRequestsPerMinute = 0);

// A temporary folder (removed with everything in it by the destructor) holding the
// default service files of write_default_service_files.
class TemporaryServiceFolder {
 public:
  explicit TemporaryServiceFolder(int itemRequestsPerMinute = 0);
  ~TemporaryServiceFolder();
  TemporaryServiceFolder(const TemporaryServiceFolder&) = delete;
  TemporaryServiceFolder& operator=(const TemporaryServiceFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return ok_; }
  // Writes a file below the folder, creating its folders; false on failure.
  bool write(const std::filesystem::path& relative, std::string_view contents) const;

 private:
  std::filesystem::path path_;
  bool ok_ = false;
};

}  // namespace zuzi::test
