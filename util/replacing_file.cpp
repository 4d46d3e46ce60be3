#include "util/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zuzi {
namespace {

// ".NAME.zuzi-tmp-PID-XXXXXX": hidden, and naming the process that writes it.
constexpr char kMarker[] = ".zuzi-tmp-";
// Fewer, larger writes than the stream's own buffer of a page.
constexpr size_t kBufferSize = 64 * 1024;
// The part of the target's name kept in the temporary's name, so that it stays
// within the 255 bytes a name may have.
constexpr size_t kNameKept = 120;

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links (also one whose file does not exist yet) to the path of the
// file itself; the path as given when a link cannot be read or the chain is too long.
std::string follow_links(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return current;
    std::string link(buffer, static_cast<size_t>(n));
    current = link[0] == '/' ? link : folder_of(current) + "/" + link;
  }
  return path;
}

// The process's file mode creation mask, read without changing it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// A UTF-8 name cut to at most limit bytes without splitting a character.
std::string cut_name(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// ".NAME.zuzi-tmp-PID-XXXXXX" beside path, for mkstemp and mkdtemp.
std::string temporary_pattern(const std::string& path) {
  return folder_of(path) + "/." + cut_name(name_of(path), kNameKept) + kMarker +
         std::to_string(::getpid()) + "-XXXXXX";
}

// Removes a folder and all it holds, without following symbolic links.
bool remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool ReplacingFile::open(const std::string& path) {
  discard();
  target_ = follow_links(path);
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    stream_ = std::fopen(target_.c_str(), "wb");
    return stream_ != nullptr;
  }
  std::string pattern = temporary_pattern(target_);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd, mode) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    const int saved = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    errno = saved;
    return false;
  }
  temporary_ = pattern;
  buffer_ = std::make_unique<char[]>(kBufferSize);
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
  return true;
}

bool ReplacingFile::write_all(const void* data, size_t size) {
  return stream_ != nullptr && std::fwrite(data, 1, size, stream_) == size;
}

bool ReplacingFile::commit() { return finish(true); }

bool ReplacingFile::commit_new() { return finish(false); }

bool ReplacingFile::finish(bool replace) {
  if (stream_ == nullptr) return false;
  std::FILE* stream = stream_;
  stream_ = nullptr;
  bool ok = std::fflush(stream) == 0;
  const bool toDisk = durability_ == Durability::kDisk;
  if (!temporary_.empty() && ok && toDisk) ok = ::fsync(::fileno(stream)) == 0;
  if (std::fclose(stream) != 0) ok = false;
  buffer_.reset();
  if (temporary_.empty()) return ok;
  if (ok && (replace ? ::rename(temporary_.c_str(), target_.c_str()) == 0
                     : rename_without_replacing(temporary_, target_))) {
    temporary_.clear();
    // The rename itself reaches the disk with the folder.
    if (toDisk) sync_folder(folder_of(target_));
    return true;
  }
  const int saved = errno;
  ::unlink(temporary_.c_str());
  temporary_.clear();
  errno = saved;
  return false;
}

void ReplacingFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  buffer_.reset();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

std::string make_replacing_temporary(const std::string& path) {
  std::string pattern = temporary_pattern(follow_links(path));
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::string();
  ::close(fd);
  return pattern;
}

bool sync_file_system_of(const std::string& path) {
  const int fd = ::open(follow_links(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

std::string make_temporary_folder(const std::string& path) {
  std::string pattern = temporary_pattern(path);
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  ::chmod(pattern.c_str(), 0777 & ~current_umask());
  return pattern;
}

bool rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: look first (a narrow race remains there).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool is_replacing_temporary_name(const std::string& fileName) {
  if (fileName.empty() || fileName[0] != '.') return false;
  const size_t marker = fileName.rfind(kMarker);
  if (marker == std::string::npos) return false;
  size_t i = marker + sizeof kMarker - 1;
  const size_t digits = i;
  while (i < fileName.size() && fileName[i] >= '0' && fileName[i] <= '9') ++i;
  return i > digits && i < fileName.size() && fileName[i] == '-';
}

int remove_stale_temporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_replacing_temporary_name(name)) continue;
    const size_t at = name.rfind(kMarker) + sizeof kMarker - 1;
    const long pid = std::strtol(name.c_str() + at, nullptr, 10);
    // A process that still runs (or that this one may not signal) keeps its file.
    if (pid > 0 && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) {
      continue;
    }
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if ((S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ||
        (S_ISDIR(st.st_mode) && remove_tree(path))) {
      ++removed;
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace zuzi
