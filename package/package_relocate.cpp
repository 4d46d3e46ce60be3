#include "package/package_relocate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "package/package_reader.h"
#include "util/files.h"
#include "util/text.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxCsvBytes = int64_t{1} << 30;
constexpr int kProgressEvery = 500;

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// CSV path (".csv" added unless there), its folder and the package name.
bool split_csv_path(const std::string& given, std::string* csv, std::string* folder,
                    std::string* name) {
  if (given.empty()) return false;
  std::string path = absolute_path(given);
  if (!str_ends_with_ci(path.c_str(), ".csv")) path += ".csv";
  const size_t slash = path.rfind('/');
  *folder = path.substr(0, slash);
  *name = path.substr(slash + 1);
  if (size_t dot = name->rfind('.'); dot != std::string::npos) name->erase(dot);
  if (name->empty()) return false;
  *csv = path;
  return true;
}

std::string errno_text(int error) { return std::strerror(error); }

bool read_bytes(const std::string& path, std::string* bytes, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "无法打开 " + path + "：" + errno_text(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "读取 " + path + " 时出错：" + errno_text(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    if (static_cast<int64_t>(bytes->size()) > kMaxCsvBytes) {
      *error = path + " 太大，不是淘宝数据包";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void sync_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Renames without replacing anything that appeared at `to` in the meantime.
bool rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Writes bytes to a new file beside `finalPath` and returns its name; the caller
// renames it into place.
bool write_temporary_beside(const std::string& finalPath, std::string_view bytes,
                            std::string* temporary, std::string* error) {
  std::string name = finalPath + ".XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) {
    *error = "无法在 " + fs::path(finalPath).parent_path().string() + " 中创建文件：" +
             errno_text(errno);
    return false;
  }
  *temporary = buffer.data();
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    *error = "写入 " + *temporary + " 失败：" + errno_text(written ? errno : writeError);
    ::unlink(temporary->c_str());
    return false;
  }
  ::chmod(temporary->c_str(), 0644);
  return true;
}

// Puts the files of `from` into the empty folder `to`: hard links while both lie on one
// file system, else copies (synced). Entries in name order.
struct Mirror {
  RelocateResult* result;
  int failAfterFiles;
  const std::function<void(const std::string&)>& log;
  bool linkFailed = false;
  std::string error;

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  bool one_file(const fs::path& source, const fs::path& target) {
    if (failAfterFiles >= 0 && result->filesMoved >= failAfterFiles) {
      return fail("写入 " + target.string() + " 失败：" + errno_text(ENOSPC));
    }
    if (!linkFailed) {
      if (::link(source.c_str(), target.c_str()) == 0) return true;
      if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        return fail("无法把 " + source.string() + " 放到 " + target.string() + "：" +
                    errno_text(errno));
      }
      linkFailed = true;
      result->copied = true;
      if (log) log("新位置在另一个文件系统上：复制文件，完成后删除原来的文件");
    }
    std::error_code ec;
    if (!fs::copy_file(source, target, fs::copy_options::none, ec)) {
      return fail("无法复制 " + source.string() + " 到 " + target.string() + "：" + ec.message());
    }
    sync_file(target.string());
    return true;
  }

  bool folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    if (ec) return fail("无法读取文件夹 " + from.string() + "：" + ec.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
      const fs::path target = to / entry.path().filename();
      const fs::file_status status = entry.symlink_status(ec);
      if (ec) return fail("无法读取 " + entry.path().string() + "：" + ec.message());
      if (fs::is_symlink(status)) {
        fs::copy_symlink(entry.path(), target, ec);
        if (ec) return fail("无法复制 " + entry.path().string() + "：" + ec.message());
      } else if (fs::is_directory(status)) {
        if (!fs::create_directory(target, ec) || ec) {
          return fail("无法创建文件夹 " + target.string() + "：" + ec.message());
        }
        if (!folder(entry.path(), target)) return false;
        continue;
      } else if (fs::is_regular_file(status)) {
        if (!one_file(entry.path(), target)) return false;
      } else {
        return fail("数据包文件夹中的 " + entry.path().string() + " 不是普通文件，无法移动");
      }
      ++result->filesMoved;
      if (log && result->filesMoved % kProgressEvery == 0) {
        log("已处理 " + std::to_string(result->filesMoved) + " 个文件");
      }
    }
    return true;
  }
};

// `inner` lies inside `outer` (or is it).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

std::string doubled_quotes(const std::string& text) { return str_replaced(text, "\"", "\"\""); }

}  // namespace

bool rewrite_package_paths(std::string_view csvBytes, const std::string& oldName,
                           const std::string& newCsvFolder, const std::string& newName,
                           const std::optional<ImportFolder>& importFolder, std::string* out,
                           int* rewritten) {
  *rewritten = 0;
  if (csvBytes.size() < 2 || static_cast<unsigned char>(csvBytes[0]) != 0xFF ||
      static_cast<unsigned char>(csvBytes[1]) != 0xFE) {
    return false;
  }
  const std::string text = ucs2le_to_utf8(csvBytes.substr(2));
  const std::vector<CsvRecord> records = split_csv_records(text);
  const std::string newDesc = newCsvFolder + "/" + newName + "/desc/";
  std::string result;
  result.reserve(text.size() + 1024);
  size_t copied = 0;
  for (size_t r = 3; r < records.size(); ++r) {
    for (int column : {kCsvDescriptionColumn, kCsvWirelessColumn}) {
      if (records[r].fields.size() <= static_cast<size_t>(column)) continue;
      const CsvField& field = records[r].fields[static_cast<size_t>(column)];
      const std::string_view value =
          std::string_view(text).substr(field.begin, field.end - field.begin);
      for (const DescPicturePath& p : find_desc_picture_paths(value)) {
        if (p.name != oldName) continue;
        const std::string_view path = value.substr(p.begin, p.end - p.begin);
        const std::string file(p.file);
        std::string replacement;
        if (importFolder) {
          replacement = importFolder->kind == ImportFolderKind::kWindows
                            ? windows_picture_path(importFolder->windowsFolder, newName, file)
                            : import_picture_path(*importFolder, newDesc + file);
        } else {
          switch (desc_path_form(path)) {
            case PathForm::kLocal:
              replacement = newDesc + file;
              break;
            case PathForm::kWine:
              replacement = wine_path(newDesc + file);
              break;
            case PathForm::kWindows: {
              const std::string prefix(value.substr(p.begin, p.nameBegin - p.begin));
              ImportFolder kept;
              if (parse_import_folder(prefix, &kept, nullptr) &&
                  kept.kind == ImportFolderKind::kWindows) {
                replacement = windows_picture_path(kept.windowsFolder, newName, file);
              } else {
                replacement = prefix + newName + p.separator + "desc" + p.separator + file;
              }
              break;
            }
            case PathForm::kRelative:
              replacement = std::string(path);
              break;
          }
        }
        replacement = doubled_quotes(replacement);
        if (replacement == path) continue;
        const size_t at = field.begin + p.begin;
        result.append(text, copied, at - copied);
        result += replacement;
        copied = field.begin + p.end;
        ++*rewritten;
      }
    }
  }
  result.append(text, copied, std::string::npos);
  *out = "\xFF\xFE" + utf8_to_ucs2le(result);
  // An odd last byte of the original is kept as it was.
  if (csvBytes.size() % 2 != 0) out->push_back(csvBytes.back());
  return true;
}

RelocateResult relocate_package(const RelocateRequest& request,
                                const std::function<void(const std::string&)>& log) {
  RelocateResult result;
  auto fail = [&result](std::string message) {
    result.ok = false;
    result.message = std::move(message);
    return result;
  };
  auto say = [&log](const std::string& line) {
    if (log) log(line);
  };

  std::string oldCsv, oldFolder, oldName, newCsv, newFolder, newName;
  if (!split_csv_path(request.from, &oldCsv, &oldFolder, &oldName)) {
    return fail("数据包路径不对：" + request.from);
  }
  if (!split_csv_path(request.to, &newCsv, &newFolder, &newName)) {
    return fail("新的数据包路径不对：" + request.to);
  }
  // The package as given, without a ".csv" added to it.
  oldCsv = absolute_path(request.from);
  result.csvPath = newCsv;
  const std::string oldPackage = oldFolder + "/" + oldName;
  const std::string newPackage = newFolder + "/" + newName;

  struct stat st {};
  if (::stat(oldCsv.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("找不到数据包 " + oldCsv);
  }
  std::string bytes;
  std::string error;
  if (!read_bytes(oldCsv, &bytes, &error)) return fail(error);
  std::string rewritten;
  int count = 0;
  if (!rewrite_package_paths(bytes, oldName, newFolder, newName, request.importFolder, &rewritten,
                             &count)) {
    return fail(oldCsv + " 不是淘宝数据包（没有 UCS-2LE 字节顺序标记）");
  }
  result.pathsRewritten = count;

  std::error_code ec;
  std::error_code ecOld, ecNew;
  const fs::path canonicalOld = fs::weakly_canonical(oldCsv, ecOld);
  const fs::path canonicalNew = fs::weakly_canonical(newCsv, ecNew);
  const bool inPlace = ecOld || ecNew ? oldCsv == newCsv : canonicalOld == canonicalNew;
  if (inPlace) {
    say("正在改写数据包 " + oldCsv + " 中的图片路径");
    std::string temporary;
    if (!write_temporary_beside(newCsv, rewritten, &temporary, &error)) return fail(error);
    if (::rename(temporary.c_str(), newCsv.c_str()) != 0) {
      const int e = errno;
      ::unlink(temporary.c_str());
      return fail("无法把 " + temporary + " 改名为 " + newCsv + "：" + errno_text(e));
    }
    sync_folder(newFolder);
    result.ok = true;
    result.message =
        "数据包已改写：" + newCsv + "（改写了 " + std::to_string(count) + " 个图片路径）";
    say(result.message);
    return result;
  }

  if (!is_directory(oldPackage.c_str())) return fail("找不到与数据包同名的文件夹 " + oldPackage);
  struct stat existing {};
  if (::lstat(newCsv.c_str(), &existing) == 0) return fail(newCsv + " 已经存在，不会覆盖它");
  if (::lstat(newPackage.c_str(), &existing) == 0)
    return fail(newPackage + " 已经存在，不会覆盖它");
  if (lies_inside(newPackage, oldPackage) || lies_inside(newCsv, oldPackage)) {
    return fail("新的位置 " + newCsv + " 在原数据包的文件夹 " + oldPackage + " 里面");
  }
  fs::create_directories(newFolder, ec);
  if (!is_directory(newFolder.c_str())) return fail("无法创建文件夹 " + newFolder);

  say("正在移动数据包 " + oldCsv + " 到 " + newCsv);
  // The new folder under a temporary name first.
  std::string folderTemplate = newPackage + ".XXXXXX";
  std::vector<char> folderBuffer(folderTemplate.begin(), folderTemplate.end());
  folderBuffer.push_back('\0');
  if (::mkdtemp(folderBuffer.data()) == nullptr) {
    return fail("无法在 " + newFolder + " 中创建文件夹：" + errno_text(errno));
  }
  const std::string temporaryFolder = folderBuffer.data();
  ::chmod(temporaryFolder.c_str(), 0755);
  Mirror mirror{&result, request.failAfterFiles, log, false, std::string()};
  if (!mirror.folder(oldPackage, temporaryFolder)) {
    fs::remove_all(temporaryFolder, ec);
    result.filesMoved = 0;
    return fail(mirror.error + "；原数据包没有改动");
  }
  std::string temporaryCsv;
  if (!write_temporary_beside(newCsv, rewritten, &temporaryCsv, &error)) {
    fs::remove_all(temporaryFolder, ec);
    return fail(error + "；原数据包没有改动");
  }
  sync_folder(temporaryFolder);
  if (!rename_no_replace(temporaryFolder, newPackage)) {
    const int e = errno;
    fs::remove_all(temporaryFolder, ec);
    ::unlink(temporaryCsv.c_str());
    return fail("无法创建 " + newPackage + "：" + errno_text(e) + "；原数据包没有改动");
  }
  if (!rename_no_replace(temporaryCsv, newCsv)) {
    const int e = errno;
    fs::remove_all(newPackage, ec);
    ::unlink(temporaryCsv.c_str());
    return fail("无法创建 " + newCsv + "：" + errno_text(e) + "；原数据包没有改动");
  }
  sync_folder(newFolder);

  // The new package is complete: now the old one goes.
  if (::unlink(oldCsv.c_str()) != 0) {
    return fail("新数据包已完成（" + newCsv + "），但无法删除原来的 " + oldCsv + "：" +
                errno_text(errno));
  }
  fs::remove_all(oldPackage, ec);
  if (ec) {
    return fail("新数据包已完成（" + newCsv + "），但无法删除原来的文件夹 " + oldPackage + "：" +
                ec.message());
  }
  sync_folder(oldFolder);
  result.ok = true;
  result.message = "数据包已移动到 " + newCsv + "（" + std::to_string(result.filesMoved) +
                   " 个文件，改写了 " + std::to_string(count) + " 个图片路径）";
  say(result.message);
  return result;
}

}  // namespace zuzi
