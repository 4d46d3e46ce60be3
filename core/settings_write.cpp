/*
 * Changes one member of a JSON settings file by editing its text in place, so comments on layout
 * such as spacing and member order survive. cJSON only checks the text and decodes keys; a small
 * scanner finds the byte range of each top-level value, and the new value is spliced in there. The
 * scanner relies on the text having parsed as JSON first, and the edited text is parsed again
 * before anything touches the disk. The result then goes through a temporary file that is synced,
 * closed and renamed over the target, in that order.
 */
#include "core/settings_write.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "util/files.h"
#include "util/json.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

std::string in_folder(std::string folder, const char* name) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

// Appends to *text, so the caller clears it first; after a read error it may hold part of the
// file. Folders are refused up front because fopen can open one for reading on Linux.
bool read_whole_file(const std::string& path, std::string* text) {
  if (!file_exists(path.c_str()) || is_directory(path.c_str())) return false;
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text->append(buffer, n);
  return std::ferror(f.get()) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_blanks(const std::string& t, size_t i) {
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

// One past the closing quote of the JSON string that opens at t[i]; npos if none.
size_t string_end(const std::string& t, size_t i) {
  for (++i; i < t.size(); ++i) {
    // The character after a backslash is skipped, so an escaped quote does not end the string: for
    // "a\"b" starting at 0 the result is 6.
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// One past the JSON value that starts at t[i] (the text is known to be valid JSON).
size_t value_end(const std::string& t, size_t i) {
  int depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      i = string_end(t, i);
      if (i == std::string::npos) return i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // At depth 0 this bracket closes the enclosing object, not the value, so it is left for the
      // caller: in {"a":1} the value starts at 5 and ends at 6.
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || is_blank(c))) {
      return i;
    }
    ++i;
  }
  return depth == 0 ? i : std::string::npos;
}

// A half-open byte range in the scanned text, valid only until that text is edited.
struct Member {
  std::string key;
  size_t valueBegin;
  size_t valueEnd;
};

// The members of the top-level object of t and the position of its closing brace.
bool top_level_members(const std::string& t, std::vector<Member>* members, size_t* close) {
  size_t i = skip_blanks(t, 0);
  if (i >= t.size() || t[i] != '{') return false;
  i = skip_blanks(t, i + 1);
  while (i < t.size()) {
    if (t[i] == '}') {
      *close = i;
      return true;
    }
    if (t[i] != '"') return false;
    const size_t keyEnd = string_end(t, i);
    if (keyEnd == std::string::npos) return false;
    JsonPtr key = json_parse(std::string_view(t).substr(i, keyEnd - i));
    if (!key || !cJSON_IsString(key.get())) return false;
    i = skip_blanks(t, keyEnd);
    if (i >= t.size() || t[i] != ':') return false;
    const size_t begin = skip_blanks(t, i + 1);
    const size_t end = value_end(t, begin);
    if (end == std::string::npos) return false;
    members->push_back({key->valuestring, begin, end});
    i = skip_blanks(t, end);
    if (i < t.size() && t[i] == ',') i = skip_blanks(t, i + 1);
  }
  return false;
}

// Cleans up on every early return. The success path resets both fields, which turns the destructor
// into a no-op.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string settings_write_path(const std::string& readPath) {
  const std::string own = in_folder(xdg_config_home(), "zuzi/zuzi.json");
  if (readPath.empty()) return own;
  for (const std::string& folder : xdg_config_dirs()) {
    // Compared as text; in_folder makes a folder with or without a trailing slash give the same
    // path.
    if (readPath == in_folder(folder, "zuzi/zuzi.json")) return own;
  }
  return readPath;
}

bool settings_write_member(const std::string& readPath, std::string_view key,
                           std::string_view valueJson, std::string* writtenPath,
                           std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  const JsonPtr value = json_parse(valueJson);
  if (!value) return fail("要保存的 \"" + std::string(key) + "\" 不是有效的 JSON");

  std::string text = "{}\n";
  if (!readPath.empty()) {
    text.clear();
    if (!read_whole_file(readPath, &text)) return fail("无法读取配置文件 " + readPath);
  }
  const JsonPtr before = json_parse(text);
  std::vector<Member> members;
  size_t close = 0;
  if (!before || !cJSON_IsObject(before.get()) || !top_level_members(text, &members, &close)) {
    return fail("配置文件 " + readPath + " 的内容不是一个 JSON 对象，没有保存");
  }

  const std::string valueText(valueJson);
  bool replaced = false;
  for (const Member& m : members) {
    if (m.key != key) continue;
    text.replace(m.valueBegin, m.valueEnd - m.valueBegin, valueText);
    replaced = true;
    // The replacement may shift the later offsets, so the loop must stop here.
    break;
  }
  // The key goes in unescaped, so it must need no JSON escaping. Adding b = 2 to {"a":1} inserts a
  // comma, a line break and the member at 6, before the brace; in an empty object it goes in at
  // the brace without a comma.
  if (!replaced) {
    std::string member(members.empty() ? "\n  \"" : ",\n  \"");
    member.append(key);
    member.append("\": ");
    member.append(valueText);
    if (members.empty()) member.push_back('\n');
    text.insert(members.empty() ? close : members.back().valueEnd, member);
  }
  const JsonPtr after = json_parse(text);
  if (!after || !cJSON_IsObject(after.get())) {
    return fail("配置文件 " + readPath + " 无法修改，没有保存");
  }

  const std::string target = settings_write_path(readPath);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) return fail("无法创建文件夹 " + folder.string() + "：" + ec.message());

  // The new text goes to a temporary file beside the target, which then replaces it in
  // one step: a failure leaves the old file as it was.
  TemporaryFile temp;
  std::string pattern = target + ".XXXXXX";
  temp.fd = ::mkstemp(pattern.data());
  if (temp.fd < 0) return fail("无法写入配置文件 " + target + "：" + std::strerror(errno));
  // Set only once mkstemp has succeeded and filled in the real name, so a failure never unlinks
  // the bare pattern.
  temp.path = pattern;
  struct stat info {};
  // mkstemp creates the file with mode 0600. The target's mode is carried over, or that of the
  // file read when the target is new; with neither, 0600 stays.
  if (::stat(target.c_str(), &info) == 0 ||
      (!readPath.empty() && ::stat(readPath.c_str(), &info) == 0)) {
    ::fchmod(temp.fd, info.st_mode & 07777);
  }
  // Synced before the rename, so that a crash does not leave the target's name on unwritten data.
  if (!write_all(temp.fd, text) || ::fsync(temp.fd) != 0) {
    return fail("无法写入配置文件 " + target + "：" + std::strerror(errno));
  }
  // close can still report a write error, so it is checked before the old file is replaced. The
  // descriptor is forgotten either way, as closing it twice could hit another file.
  const int closed = ::close(temp.fd);
  temp.fd = -1;
  if (closed != 0 || ::rename(temp.path.c_str(), target.c_str()) != 0) {
    return fail("无法写入配置文件 " + target + "：" + std::strerror(errno));
  }
  temp.path.clear();
  if (writtenPath != nullptr) *writtenPath = target;
  return true;
}

}  // namespace zuzi
