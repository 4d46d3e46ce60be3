/*
 * Remembers the outcome of picture checks in one text record per package folder, so that it can be
 * used again while the file's stat data stays the same. A verdict is built by of, collected by add
 * and written by save; load reads the record back through parse, and holds decides whether a
 * verdict still fits a file. A record that is absent, damaged or another folder's gives an empty
 * set.
 */
#include "package/picture_verdicts.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "util/digest.h"
#include "util/replacing_file.h"

namespace zuzi {
namespace {

constexpr std::string_view kFirstLine = "zuzi picture verdicts 1\t";
constexpr int64_t kRacyNs = 1000000000;  // a change within a second of the check
constexpr size_t kRecordsKept = 64;
constexpr int64_t kMostRecordBytes = 64 << 20;

// Nanoseconds since 1970 fit 64 bits until the year 2262.
int64_t ns_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// Tabs and newlines separate the record's fields and lines, so neither may stay in a text. The
// backslash is doubled so that unescaped can tell a written "\t" from a tab.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The next tab-separated field of line from *at on; false at the line's end.
bool next_field(std::string_view line, size_t* at, std::string_view* field) {
  // An offset equal to the size still yields a last, empty field; only one past it means the end.
  // For "a" and a tab (size 2) the fields are "a" (offset then 2) and an empty one (offset then
  // 3), and the third call gives false.
  if (*at > line.size()) return false;
  const size_t tab = line.find('\t', *at);
  const size_t end = tab == std::string_view::npos ? line.size() : tab;
  *field = line.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

template <class T>
bool number_field(std::string_view line, size_t* at, T* value) {
  std::string_view field;
  if (!next_field(line, at, &field) || field.empty()) return false;
  // The number must fill the field: "12x" stops early and is refused, as is a value too large for
  // T.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
  return error == std::errc() && end == field.data() + field.size();
}

// One line of the record: name, size, times, inode, device, when checked, problem.
bool parse_line(std::string_view line, std::string* name, PictureVerdict* v) {
  size_t at = 0;
  std::string_view field;
  // The name is not unescaped, since add refuses names with a tab, newline or backslash.
  if (!next_field(line, &at, &field) || field.empty()) return false;
  *name = std::string(field);
  if (!number_field(line, &at, &v->size) || !number_field(line, &at, &v->modifiedNs) ||
      !number_field(line, &at, &v->changedNs) || !number_field(line, &at, &v->inode) ||
      !number_field(line, &at, &v->device) || !number_field(line, &at, &v->checkedNs) ||
      !next_field(line, &at, &field)) {
    return false;
  }
  v->problem = unescaped(field);
  return at > line.size();  // nothing after the problem
}

// The whole file, when it is a regular file of at most most bytes.
bool read_record(const std::string& path, int64_t most, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= most;
  if (ok) {
    text->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < text->size()) {
      const ssize_t got = ::read(fd, text->data() + done, text->size() - done);
      // A read of 0 bytes before the expected size means the file became shorter, and fails like
      // an error.
      ok = got > 0;
      if (ok) done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  return ok;
}

// Removes all but the newest kRecordsKept records of the folder.
void keep_newest(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> records;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".txt" || !entry.is_regular_file(ec)) continue;
    records.emplace_back(entry.last_write_time(ec), entry.path());
  }
  if (records.size() <= kRecordsKept) return;
  // Newest first, so that the tail is what goes: of 70 records the six oldest are removed.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kRecordsKept; i < records.size(); ++i) fs::remove(records[i].second, ec);
}

}  // namespace

int64_t file_clock_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The real-time clock, because holds compares this value with a file's change time, which also
  // counts from 1970.
  return ns_of(now);
}

std::string PictureVerdicts::record_path(const std::string& packageFolder) {
  // 32 hex digits and the closing zero. The digest makes a file name of fixed length out of any
  // path; should two paths share one, the record's first line tells them apart.
  char digest[33];
  md5_hex(packageFolder.data(), static_cast<int32_t>(packageFolder.size()), digest);
  return state_folder() + "/picture-checks/" + digest + ".txt";
}

PictureVerdicts PictureVerdicts::load(const std::string& packageFolder) {
  return parse(packageFolder, read(packageFolder), false);
}

std::string PictureVerdicts::read(const std::string& packageFolder) {
  std::string text;
  // A failed read may leave the text partly filled, so it is emptied.
  if (!read_record(record_path(packageFolder), kMostRecordBytes, &text)) text.clear();
  return text;
}

PictureVerdicts PictureVerdicts::parse(const std::string& packageFolder, std::string_view text,
                                       bool foldersOnly) {
  PictureVerdicts verdicts;
  std::string_view rest = text;
  // The newline is part of the comparison, so that a record of "/a/bc" is not taken for one of
  // "/a/b".
  const std::string firstLine = std::string(kFirstLine) + escaped(packageFolder) + "\n";
  if (rest.substr(0, firstLine.size()) != firstLine) return verdicts;  // another folder's
  rest.remove_prefix(firstLine.size());
  std::string name;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return PictureVerdicts();  // cut short
    PictureVerdict v;
    // One bad line discards the verdicts already parsed too, not just itself.
    if (!parse_line(rest.substr(0, end), &name, &v)) return PictureVerdicts();
    // The folders' lines come first.
    if (foldersOnly && !name.ends_with('/')) break;
    verdicts.entries_.emplace_back(std::move(name), std::move(v));
    rest.remove_prefix(end + 1);
  }
  return verdicts;
}

// The change time is compared as well because a program can set the modification time back, but
// doing so moves the change time on.
bool PictureVerdicts::holds(const PictureVerdict& v, const struct stat& st) {
  const bool same = v.size == st.st_size && v.modifiedNs == ns_of(st.st_mtim) &&
                    v.changedNs == ns_of(st.st_ctim) && v.inode == st.st_ino &&
                    v.device == st.st_dev;
  // A file changed shortly before its check could change again without its times showing it.
  // Changed at 10.5 s and checked at 11.2 s, it is not held (10.5 is not below 10.2); checked at
  // 12 s, it is (10.5 is below 11).
  return same && v.changedNs < v.checkedNs - kRacyNs;
}

PictureVerdict PictureVerdicts::of(const struct stat& st, int64_t checkedNs, std::string problem) {
  PictureVerdict v;
  v.size = st.st_size;
  v.modifiedNs = ns_of(st.st_mtim);
  v.changedNs = ns_of(st.st_ctim);
  v.inode = st.st_ino;
  v.device = st.st_dev;
  v.checkedNs = checkedNs;
  v.problem = std::move(problem);
  return v;
}

void PictureVerdicts::add(std::string relative, PictureVerdict verdict) {
  // A name the record's lines cannot hold is not kept.
  if (relative.empty() || relative.find_first_of("\t\n\\") != std::string::npos) return;
  entries_.emplace_back(std::move(relative), std::move(verdict));
}

// The first entry wins when a name was added twice. The pointer leads into entries_, so it must
// not outlive this object or a change to its entries.
const PictureVerdict* PictureVerdicts::folder(std::string_view name) const {
  for (const auto& [relative, v] : entries_) {
    if (relative == name) return &v;
  }
  return nullptr;
}

bool PictureVerdicts::save(const std::string& packageFolder) const {
  // The folders' lines first, for parse's foldersOnly.
  std::vector<const std::pair<std::string, PictureVerdict>*> ordered;
  ordered.reserve(entries_.size());
  for (const auto& entry : entries_) {
    if (entry.first.ends_with('/')) ordered.push_back(&entry);
  }
  for (const auto& entry : entries_) {
    if (!entry.first.ends_with('/')) ordered.push_back(&entry);
  }
  const std::string path = record_path(packageFolder);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string text = std::string(kFirstLine) + escaped(packageFolder) + "\n";
  // Six numbers of at most 20 characters, seven tabs and the closing zero need 128 bytes, so the
  // line is never cut and n is the true length.
  char numbers[160];
  for (const auto* entry : ordered) {
    const auto& [name, v] = *entry;
    const int n = std::snprintf(
        numbers, sizeof numbers, "\t%lld\t%lld\t%lld\t%llu\t%llu\t%lld\t",
        static_cast<long long>(v.size), static_cast<long long>(v.modifiedNs),
        static_cast<long long>(v.changedNs), static_cast<unsigned long long>(v.inode),
        static_cast<unsigned long long>(v.device), static_cast<long long>(v.checkedNs));
    text += name;
    text.append(numbers, static_cast<size_t>(n));
    text += escaped(v.problem);
    text += '\n';
  }
  // A cache: whole or absent, but not worth waiting for the disk.
  ReplacingFile file(Durability::kProgramEnd);
  // Each step runs only if the one before succeeded, so a record that was not fully written is not
  // committed.
  const bool ok = file.open(path) && file.write_all(text.data(), text.size()) && file.commit();
  // After the commit, so that the new record is counted among the newest.
  keep_newest(folder);
  return ok;
}

}  // namespace zuzi
