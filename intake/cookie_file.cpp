/*
 * Keeps cookies in memory by key and writes them out as a text file, one raw form a line. Adding
 * and removing change the map alone; the file changes in write(), which builds the whole text from
 * the map and swaps a finished temporary file into place. Reading goes straight to the file and
 * leaves the map as it is. One mutex guards the map and is held through the whole write, so
 * changes wait for it.
 */
#include "intake/cookie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace zuzi {
namespace {

// One owner for a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  // A write may take just part of the text, so the next one goes on from done. A return of 0
  // counts as failure, since retrying it could loop for ever.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A name beside path that no other writer picks: the process id and random digits.
std::string temporary_name(const std::string& path) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%016llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random()));
  return path + suffix;
}

}  // namespace

std::vector<std::string> cookie_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The bytes a, CR, LF, LF, b give the lines a and b: the empty one is skipped, and the last
  // needs no line feed.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool CookieFile::read(std::vector<std::string>* lines) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  for (std::string& line : cookie_lines(text.str())) lines->push_back(std::move(line));
  return true;
}

bool CookieFile::put(const std::string& key, const std::string& rawForm) {
  // A line break inside a raw form would split it into two lines of the file. The length 3 is
  // given because the view would otherwise end before the NUL.
  if (rawForm.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  std::lock_guard lock(mutex_);
  cookies_[key] = rawForm;
  return true;
}

void CookieFile::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  cookies_.erase(key);
}

bool CookieFile::write() {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& [key, raw] : cookies_) {
    if (raw.empty()) continue;
    text += raw;
    text += '\n';
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporary_name(path_);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) return false;
  }
  Fd file(fd);
  if (file.get() < 0) return false;
  // The mode asked at creation may have lost bits to the umask; it never gains any.
  const bool ok = ::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0 && write_all(file.get(), text) &&
                  ::fsync(file.get()) == 0;
  // close() stands first so that it runs whatever failed before, and an error from it keeps the
  // old file too. The temporary lies in the same folder, so the rename replaces path in one step.
  if (!file.close() || !ok || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zuzi
