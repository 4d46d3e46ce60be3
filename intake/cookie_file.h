// The cookies of the browser profile, mirrored in a file of the state folder
// (browser/cookies.txt): one raw Set-Cookie form a line, each kept under a key (name,
// domain and path) so that a changed cookie replaces its earlier form. The window turns
// its cookies into keys and raw forms; this part holds and stores them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zuzi {

// The cookie lines of a file's text: split at line feeds, a carriage return before the
// line feed dropped, empty lines left out.
std::vector<std::string> cookie_lines(std::string_view text);

class CookieFile {
 public:
  explicit CookieFile(std::string path) : path_(std::move(path)) {}
  CookieFile(const CookieFile&) = delete;
  CookieFile& operator=(const CookieFile&) = delete;

  // The lines of the file (raw Set-Cookie forms); false when there is no file to read.
  bool read(std::vector<std::string>* lines) const;
  // Keeps rawForm under key; false (nothing kept) when the form holds a line break or a
  // zero byte, which would split it into other lines of the file. Safe from any thread.
  bool put(const std::string& key, const std::string& rawForm);
  void remove(const std::string& key);
  // Writes the file now: to a new file of a unique name beside it, created readable by
  // the owner only and never through a symbolic link, flushed to disk and renamed over
  // the file. False on failure, the file left as it was. Safe from any thread.
  bool write();

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> cookies_;
};

}  // namespace zuzi
