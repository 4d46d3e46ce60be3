/*
 * Moves a package, which is a CSV and its folder, to a new path, or rewrites the picture paths of
 * the CSV where it stands. relocate_package reads the CSV whole, lets rewrite_package_paths build
 * the new bytes in memory, and does its checks before it creates anything. Then Mirror fills a
 * temporary folder, the folder is renamed to its final name, commit_csv writes the CSV, and the
 * old folder and CSV are removed last. A later run judges by what it finds on disk how far an
 * earlier one got, so a change to this order also changes what a restart can recognise.
 */
#include "package/package_relocate.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "package/package_reader.h"
#include "package/package_texts.h"
#include "util/files.h"
#include "util/replacing_file.h"
#include "util/text.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// 1 GiB, the most that read_bytes will hold in memory; a file of exactly this size still passes.
constexpr int64_t kMaxCsvBytes = int64_t{1} << 30;
constexpr int kProgressEvery = 500;

std::string errno_text(int error) { return std::strerror(error); }

// An exhausted quota counts as a full disk, so both end in the same message.
bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// Appends to `bytes` without clearing it, so callers pass an empty string; after a failure it may
// hold part of the file.
bool read_bytes(const std::string& path, std::string* bytes, std::string* error) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "无法打开 " + path + "：" + errno_text(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes->append(buffer, n);
    // Tested after each chunk, so memory use goes past the limit by at most one 64 KiB buffer.
    if (static_cast<int64_t>(bytes->size()) > kMaxCsvBytes) {
      *error = path + " 太大，不是淘宝数据包";
      return false;
    }
  }
  // fread returns 0 both at the end and on an error. Without this test a CSV read only in part
  // would be taken as whole, and its remainder would be missing from the new package.
  if (std::ferror(file.get())) {
    *error = "读取 " + path + " 时出错";
    return false;
  }
  return true;
}

// fsync on a folder makes its entries durable: names that were added, renamed or removed. It is
// best effort, and callers learn nothing of a failure.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// write may take fewer bytes than offered: if it takes 40000 of 65536, the loop offers the other
// 25536 next. A signal before anything was written just repeats the call.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so even a dangling link makes a name count as taken. Any lstat
// failure reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Copies a regular file to a new one with its mode, in the kernel where it can; on
// failure the new file is removed and errno says why (ENOSPC for a full disk).
bool copy_bytes(const char* from, const char* to) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // O_EXCL makes an existing target an error instead of overwriting it. A failed fstat yields -1
  // too, so both failures share the branch below with errno still set.
  const int out = ::fstat(in, &st) == 0
                      ? ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777)
                      : -1;
  if (out < 0) {
    // close may change errno, so the reason is saved before it and put back after it.
    const int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  bool ok = true;
  bool kernel = true;
  char buffer[65536];
  for (;;) {
    ssize_t n;
    if (kernel) {
      // With a null offset sendfile advances the read position of `in` itself, which is why the
      // fallback can go on reading at the right byte. One call moves at most 1 GiB, so larger
      // files take several rounds until it returns 0.
      n = ::sendfile(out, in, nullptr, size_t{1} << 30);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        kernel = false;  // read and write from where it stopped
        continue;
      }
    } else {
      n = ::read(in, buffer, sizeof buffer);
      // A failed write becomes n = -1, so both ways of copying share the error tests below.
      if (n > 0 && !write_all(out, buffer, static_cast<size_t>(n))) n = -1;
    }
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
  }
  const int e = errno;
  // close can report a write error that the file system held back, so a copy counts as good only
  // if this succeeds too.
  if (::close(out) != 0 && ok) ok = false;
  const int closeError = errno;
  ::close(in);
  if (!ok) {
    ::unlink(to);
    errno = e != 0 ? e : closeError;
    return false;
  }
  return true;
}

// Puts the files of `from` into the empty folder `to`: hard links while both lie on one
// file system, else copies, which the caller syncs once. Entries in name order.
struct Mirror {
  // Shared with relocate_package: filesMoved and copied are updated here as entries land, and
  // filesMoved also drives failAfterFiles.
  RelocateResult* result;
  int failAfterFiles;
  const std::function<void(const std::string&)>& log;
  // Set at the first link that cannot be made and never reset, so the remaining files go straight
  // to copying.
  bool linkFailed = false;
  bool full = false;  // the disk is full
  std::string error;

  // Returns false so that callers can write `return fail(...)`. The error number decides `full`,
  // and with it whether relocate_package reports the disk-full text or `error`; 0 means there is
  // no number to judge by.
  bool fail(std::string text, int error_number = 0) {
    full = disk_full(error_number);
    error = std::move(text);
    return false;
  }

  bool one_file(const fs::path& source, const fs::path& target) {
    // With failAfterFiles at 0 the first regular file fails; at 2 two entries get through,
    // symbolic links included, since they count in filesMoved.
    if (failAfterFiles >= 0 && result->filesMoved >= failAfterFiles) {
      return fail("写入 " + target.string() + " 失败：" + errno_text(ENOSPC), ENOSPC);
    }
    if (!linkFailed) {
      if (::link(source.c_str(), target.c_str()) == 0) return true;
      // These errors mean that a link cannot be made here although a copy may work. Any other
      // error ends the whole move.
      if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        const int e = errno;
        return fail("无法把 " + source.string() + " 放到 " + target.string() + "：" + errno_text(e),
                    e);
      }
      linkFailed = true;
      result->copied = true;
      if (log) log("新位置在另一个文件系统上：复制文件，完成后删除原来的文件");
    }
    if (!copy_bytes(source.c_str(), target.c_str())) {
      const int e = errno;
      return fail("无法复制 " + source.string() + " 到 " + target.string() + "：" + errno_text(e),
                  e);
    }
    return true;
  }

  // Calls itself for subfolders and stops at the first failure, leaving what it made so far for
  // relocate_package to remove. The entries are gathered and sorted before any work, so the order
  // does not depend on how the file system lists them.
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
      // symlink_status looks at the entry itself, so a linked folder is recreated as a link and
      // not walked into.
      const fs::file_status status = entry.symlink_status(ec);
      if (ec) return fail("无法读取 " + entry.path().string() + "：" + ec.message());
      if (fs::is_symlink(status)) {
        fs::copy_symlink(entry.path(), target, ec);
        if (ec) return fail("无法复制 " + entry.path().string() + "：" + ec.message(), ec.value());
      } else if (fs::is_directory(status)) {
        // create_directory returns false without an error when the folder already exists. That is
        // a failure here as well, because the target starts out empty.
        if (!fs::create_directory(target, ec) || ec) {
          return fail("无法创建文件夹 " + target.string() + "：" + ec.message(), ec.value());
        }
        if (!folder(entry.path(), target)) return false;
        // Skips the counter below, so folders are not part of filesMoved.
        continue;
      } else if (fs::is_regular_file(status)) {
        if (!one_file(entry.path(), target)) return false;
      } else {
        // Sockets, pipes and devices stop the move. Passing over them would lose them, since the
        // old folder is deleted at the end.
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

// The entries of a folder tree: relative path -> size (-1 for a folder, -2 for a link).
std::map<std::string, int64_t> tree_of(const fs::path& root) {
  std::map<std::string, int64_t> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    int64_t size = fs::is_directory(status) ? -1 : fs::is_symlink(status) ? -2 : 0;
    if (fs::is_regular_file(status)) size = static_cast<int64_t>(it->file_size(ec));
    // Keys are relative to the root so that trees in different places compare equal:
    // /a/old/desc/1.jpg under /a/old becomes desc/1.jpg.
    entries[it->path().lexically_relative(root).string()] = size;
  }
  // A walk that broke off yields an empty map, never a partial one that could match by chance.
  if (ec) entries.clear();
  return entries;
}

// `copy` holds what `original` holds, name for name and size for size: a copy this
// program finished before it was stopped.
bool same_tree(const std::string& original, const std::string& copy) {
  // An empty map also stands for a failed walk, so two unreadable folders must not pass as equal.
  // File contents are not compared.
  const std::map<std::string, int64_t> a = tree_of(original);
  return !a.empty() && a == tree_of(copy);
}

// `inner` lies inside `outer` (or is it).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and accepts a remainder
  // that does not, as with a new package not yet made. The comparison goes by path component, so
  // /d/pack2 is not inside /d/pack, though a string prefix test would say so.
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Writes the new CSV beside its place and puts it there, never over another file.
bool commit_csv(const std::string& path, const std::string& bytes, bool replace,
                std::string* error) {
  ReplacingFile file(Durability::kDisk);
  // The chain stops at the first failing step. `replace` is true only for the in-place rewrite;
  // commit_new is used for a move, where an existing file must survive.
  const bool ok = file.open(path) && file.write_all(bytes.data(), bytes.size()) &&
                  (replace ? file.commit() : file.commit_new());
  if (ok) return true;
  // Taken before discard(), whose own calls may change errno.
  const int e = errno;
  file.discard();
  if (disk_full(e)) {
    *error = kDiskFullText;
  } else if (e == EEXIST) {
    *error = path + " 已经存在，不会覆盖它";
  } else {
    *error = "无法写入 " + path + "：" + errno_text(e) + "；原数据包没有改动";
  }
  return false;
}

}  // namespace

// Works in passes: collect the description fields and their prefixes, find the paths and settle
// which prefixes are the package's own, work out one target for each prefix, then splice the
// changes into the text. `out` is reset first, so a false return leaves it empty.
bool rewrite_package_paths(std::string_view csvBytes, const std::string& name,
                           const PackageLayout& to, const std::optional<ImportFolder>& importFolder,
                           const std::function<bool(const std::string&)>& hasFile,
                           PathRewrite* out) {
  *out = PathRewrite();
  if (csvBytes.size() < 2 || static_cast<unsigned char>(csvBytes[0]) != 0xFF ||
      static_cast<unsigned char>(csvBytes[1]) != 0xFE) {
    return false;
  }
  const std::string text = ucs2le_to_utf8(csvBytes.substr(2));
  const std::vector<CsvRecord> records = split_csv_records(text);

  // The description fields, unquoted, and the prefixes they use.
  struct Field {
    // Points into `records`, which stays unchanged until the function returns.
    const CsvField* field;
    std::string value;
    std::vector<PicturePath> paths;
  };
  std::vector<Field> fields;
  std::vector<std::string> prefixes;
  // Records 0, 1 and 2 are not examined, so their text passes through as it is.
  for (size_t r = 3; r < records.size(); ++r) {
    for (int column : {kCsvDescriptionColumn, kCsvWirelessColumn}) {
      if (records[r].fields.size() <= static_cast<size_t>(column)) continue;
      const CsvField& field = records[r].fields[static_cast<size_t>(column)];
      // A field with broken quoting cannot be unquoted and written back reliably, so its original
      // text is kept.
      if (field.quoteBroken) continue;
      fields.push_back({&field, csv_field_value(text, field), {}});
      learn_picture_prefixes(fields.back().value, &prefixes);
    }
  }

  // Where each prefix goes; empty: it stays.
  std::vector<PathForm> forms(prefixes.size(), PathForm::kLocal);
  // `known` and `own` run parallel to `prefixes`: known means the form of the prefix was
  // recognised, own that at least one file it names was found.
  std::vector<bool> known(prefixes.size(), false);
  std::vector<bool> own(prefixes.size(), false);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    known[i] = picture_prefix_form(prefixes[i], name, &forms[i]);
    // Set for a prefix that is not the package's own as well; relocate_package uses it to choose
    // which check the new place must pass.
    if (known[i] && forms[i] != PathForm::kWindows) out->usesLocal = true;
  }
  for (Field& f : fields) {
    // This needs a second loop, because a prefix learned from a later field can occur in an
    // earlier one.
    f.paths = find_picture_paths(f.value, prefixes);
    for (const PicturePath& p : f.paths) {
      ++out->paths;
      // One file found settles a prefix and ends its lookups. While none is found each further
      // path is tried, so a single missing picture does not disown the prefix.
      if (!own[p.prefix] && known[p.prefix] && hasFile) {
        std::string relative(p.relative);
        // hasFile expects forward slashes, so desc\a.jpg is looked up as desc/a.jpg.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        own[p.prefix] = hasFile(relative);
      }
    }
  }
  std::vector<std::string> target(prefixes.size());
  for (size_t i = 0; i < prefixes.size(); ++i) {
    // The target of a foreign prefix stays empty and unused, since the splice loop skips such
    // paths too.
    if (!own[i]) continue;
    if (importFolder) {
      target[i] = picture_path_prefix(to, *importFolder);
    } else if (forms[i] == PathForm::kWindows) {
      // A Windows folder cannot be derived from the new place on this machine, so only the package
      // name changes; the last character of the old prefix is reused to keep its separator.
      target[i] = std::string(prefix_folder(prefixes[i])) + to.name + prefixes[i].back();
    } else {
      ImportFolder here;
      if (forms[i] == PathForm::kWine) here.kind = ImportFolderKind::kWine;
      target[i] = picture_path_prefix(to, here);
    }
  }

  std::string result;
  result.reserve(text.size() + 1024);
  size_t copied = 0;
  for (const Field& f : fields) {
    std::string value;
    size_t taken = 0;
    for (const PicturePath& p : f.paths) {
      if (!own[p.prefix]) continue;
      ++out->ownPaths;
      const std::string& prefix = target[p.prefix];
      // The file part keeps its name; its separator follows the new prefix.
      std::string replacement = prefix;
      const std::string_view relative = p.relative;
      // A relative part longer than the file name has a folder in it. desc\a.jpg is longer than
      // a.jpg and gets the folder back with the new separator, while a bare x.tbi follows the
      // prefix directly.
      if (relative.size() > p.file.size())
        replacement += std::string(kPackageDescFolder) + prefix.back();
      replacement.append(p.file);
      // A path that is already right counts as own but not as rewritten. `taken` stays put, so a
      // later append carries the path along.
      if (f.value.compare(p.begin, p.end - p.begin, replacement) == 0) continue;
      // Copies the text between the last replacement and this path: with the last one ending at 30
      // and this one starting at 50, it takes characters 30 to 49.
      value.append(f.value, taken, p.begin - taken);
      value += replacement;
      taken = p.end;
      ++out->rewritten;
    }
    // No path changed, so the field is not encoded anew and keeps its exact original text.
    if (taken == 0) continue;
    value.append(f.value, taken, std::string::npos);
    // The same splicing one level up: `copied` marks how far the whole text has been carried over,
    // so everything outside changed fields stays as it was.
    result.append(text, copied, f.field->begin - copied);
    result += csv_field_text(value, f.field->quoted);
    copied = f.field->end;
  }
  result.append(text, copied, std::string::npos);
  out->csv = "\xFF\xFE" + utf8_to_ucs2le(result);
  // An odd last byte of the original is kept as it was.
  if (csvBytes.size() % 2 != 0) out->csv.push_back(csvBytes.back());
  return true;
}

RelocateResult relocate_package(const RelocateRequest& request,
                                const std::function<void(const std::string&)>& log) {
  RelocateResult result;
  // Returns a copy of the shared result, so fields filled before the failure, such as csvPath,
  // reach the caller as well.
  auto fail = [&result](std::string message) {
    result.ok = false;
    result.message = std::move(message);
    return result;
  };
  auto say = [&log](const std::string& line) {
    if (log) log(line);
  };

  PackageLayout from;
  PackageLayout to;
  if (!package_layout_for(request.from, &from)) return fail("数据包路径不对：" + request.from);
  if (!package_layout_for(request.to, &to)) return fail("新的数据包路径不对：" + request.to);
  // The package as given, without a ".csv" added to it.
  if (request.from[0] == '/')
    from.csvPath = request.from;
  else
    from.csvPath = from.folder + "/" + request.from.substr(request.from.rfind('/') + 1);
  result.csvPath = to.csvPath;
  const std::string oldPackage = from.package_folder();
  const std::string newPackage = to.package_folder();

  // What an earlier run that was stopped left of its temporaries.
  remove_stale_temporaries(to.folder);
  if (from.folder != to.folder) remove_stale_temporaries(from.folder);

  // Running the command again after a finished move lands here, because the old CSV is gone; the
  // message then points to the new one.
  if (!is_regular(from.csvPath)) {
    std::string message = "找不到数据包 " + from.csvPath;
    if (is_regular(to.csvPath) && exists(newPackage)) {
      message += "（" + to.csvPath + " 已经在了：移动也许已经完成，请检查它）";
    }
    return fail(message);
  }
  std::string bytes;
  std::string error;
  if (!read_bytes(from.csvPath, &bytes, &error)) return fail(error);

  std::error_code ecOld, ecNew;
  const fs::path canonicalOld = fs::weakly_canonical(from.csvPath, ecOld);
  const fs::path canonicalNew = fs::weakly_canonical(to.csvPath, ecNew);
  // Resolved paths reveal the same file reached through a link or "..". Taking that for a move
  // would lead to the branch that deletes the old package. If either path cannot be resolved, the
  // plain strings decide.
  const bool inPlace = ecOld || ecNew ? from.csvPath == to.csvPath : canonicalOld == canonicalNew;
  // The pictures are in the old folder, or (a move cut short after it went) the new one.
  const std::string pictures = exists(oldPackage) || inPlace ? oldPackage : newPackage;
  PathRewrite rewrite;
  if (!rewrite_package_paths(
          bytes, from.name, to, request.importFolder,
          [&pictures](const std::string& relative) {
            return is_regular(pictures + "/" + relative);
          },
          &rewrite)) {
    return fail(from.csvPath + " 不是淘宝数据包（没有 UCS-2LE 字节顺序标记）");
  }
  // Going on would give a CSV whose pictures still point elsewhere. A CSV without any picture
  // paths is accepted.
  if (rewrite.paths > 0 && rewrite.ownPaths == 0) {
    return fail(from.csvPath + " 的描述中有 " + std::to_string(rewrite.paths) +
                " 个图片路径，但没有一个指向 " + pictures +
                " 中的图片文件，无法对应到这个数据包；没有改动");
  }
  result.pathsRewritten = rewrite.rewritten;

  // The new place must be one the package job would write to.
  ImportFolder placeForm = request.importFolder.value_or(ImportFolder{});
  std::string refusal;
  // The new place is checked in full when its path can end up in the CSV. With Windows paths alone
  // only the package name does, so there the GBK test on the name is what matters.
  if (request.importFolder || rewrite.usesLocal) {
    refusal = package_place_refusal(to, placeForm);
  } else if (!fits_gbk(to.name)) {
    refusal = package_place_refusal(to, ImportFolder{});
  }
  if (!refusal.empty()) return fail(refusal);

  if (inPlace) {
    say("正在改写数据包 " + from.csvPath + " 中的图片路径");
    // When nothing changed the file is not written at all, and the run still succeeds.
    if (rewrite.rewritten > 0 && !commit_csv(to.csvPath, rewrite.csv, true, &error)) {
      return fail(error);
    }
    result.ok = true;
    result.message = "数据包已改写：" + to.csvPath + "（改写了 " +
                     std::to_string(rewrite.rewritten) + " 个图片路径）";
    say(result.message);
    return result;
  }

  // A package moved into its own old folder would be deleted along with it.
  if (lies_inside(newPackage, oldPackage) || lies_inside(to.csvPath, oldPackage)) {
    return fail("新的位置 " + to.csvPath + " 在原数据包的文件夹 " + oldPackage + " 里面");
  }

  // A run stopped half-way left the new folder, or the new folder and CSV, complete:
  // this run takes up from there. Anything else at the new place is not touched.
  const bool oldFolderThere = exists(oldPackage);
  const bool newFolderThere = exists(newPackage);
  const bool newCsvThere = exists(to.csvPath);
  bool folderDone = false;
  bool csvDone = false;
  if (newFolderThere) {
    // While the old folder exists the two trees can be compared. Once it is gone the new CSV must
    // be there, because the old folder is removed only after that CSV was written.
    folderDone = oldFolderThere ? same_tree(oldPackage, newPackage) : newCsvThere;
    if (!folderDone) return fail(newPackage + " 已经存在，不会覆盖它");
  }
  if (newCsvThere) {
    std::string present;
    // The CSV must equal byte for byte what this run would write, so a restart with another import
    // folder is refused instead of being taken as finished.
    csvDone = newFolderThere && read_bytes(to.csvPath, &present, &error) && present == rewrite.csv;
    if (!csvDone) return fail(to.csvPath + " 已经存在，不会覆盖它");
  }
  if (!oldFolderThere && !folderDone) return fail("找不到与数据包同名的文件夹 " + oldPackage);
  if (folderDone || csvDone) say("继续上次没有做完的移动：" + from.csvPath + " 到 " + to.csvPath);

  std::error_code ec;
  fs::create_directories(to.folder, ec);
  // Whether the folder is there afterwards is what counts, so the error code of create_directories
  // is not consulted.
  if (!is_directory(to.folder.c_str())) return fail("无法创建文件夹 " + to.folder);

  if (!folderDone) {
    say("正在移动数据包 " + from.csvPath + " 到 " + to.csvPath);
    const std::string temporaryFolder = make_temporary_folder(newPackage);
    if (temporaryFolder.empty()) {
      const int e = errno;
      if (disk_full(e)) return fail(kDiskFullText);
      return fail("无法在 " + to.folder + " 中创建文件夹：" + errno_text(e));
    }
    Mirror mirror{&result, request.failAfterFiles, log, false, false, std::string()};
    bool ok = mirror.folder(oldPackage, temporaryFolder);
    // Copies reach the disk together, before the CSV that refers to them.
    if (ok && !result.copied) sync_folder(temporaryFolder);
    // New file data exists only if files were copied. A failed sync then ends the move, since the
    // originals are about to be deleted.
    if (ok && result.copied && !sync_file_system_of(temporaryFolder)) {
      const int e = errno;
      ok = mirror.fail("无法把 " + temporaryFolder + " 写入磁盘：" + errno_text(e), e);
    }
    // Another process may have created the name since the check above, so this rename must fail
    // rather than replace it.
    if (ok && !rename_without_replacing(temporaryFolder, newPackage)) {
      const int e = errno;
      ok = mirror.fail("无法创建 " + newPackage + "：" + errno_text(e), e);
    }
    if (!ok) {
      // Deleting hard links leaves the originals intact, as the data stays while another name
      // refers to it.
      fs::remove_all(temporaryFolder, ec);
      result.filesMoved = 0;
      return fail(mirror.full ? std::string(kDiskFullText) : mirror.error + "；原数据包没有改动");
    }
    sync_folder(to.folder);
  }
  if (!csvDone) {
    if (!commit_csv(to.csvPath, rewrite.csv, false, &error)) {
      // Only a folder made by this run is taken back; one completed by an earlier run stays for
      // the next attempt.
      if (!folderDone) fs::remove_all(newPackage, ec);
      return fail(error);
    }
  }

  // The new package is complete: now the old one goes, its folder first under a
  // temporary name (which a later run clears if this one is stopped).
  if (oldFolderThere) {
    // The temporary folder is empty, so rename can put the old folder in its place in one step.
    // Deleting under the old name could be interrupted, and a half-empty old folder would no
    // longer match the new one when the run is repeated.
    const std::string doomed = make_temporary_folder(oldPackage);
    if (doomed.empty() || ::rename(oldPackage.c_str(), doomed.c_str()) != 0) {
      const int e = errno;
      if (!doomed.empty()) ::rmdir(doomed.c_str());
      return fail("新数据包已完成（" + to.csvPath + "），但无法删除原来的文件夹 " + oldPackage +
                  "：" + errno_text(e));
    }
    // The CSV goes before the slow removal of the pictures. If the run stops just before this
    // line, the next one finds the new folder and CSV complete and no old folder, and only has the
    // old CSV left to delete.
    if (::unlink(from.csvPath.c_str()) != 0) {
      // The old folder gets its name back, so the old package is left with both its parts.
      const int e = errno;
      ::rename(doomed.c_str(), oldPackage.c_str());
      return fail("新数据包已完成（" + to.csvPath + "），但无法删除原来的 " + from.csvPath + "：" +
                  errno_text(e));
    }
    fs::remove_all(doomed, ec);
  } else if (::unlink(from.csvPath.c_str()) != 0) {
    return fail("新数据包已完成（" + to.csvPath + "），但无法删除原来的 " + from.csvPath + "：" +
                errno_text(errno));
  }
  sync_folder(from.folder);
  result.ok = true;
  // filesMoved is 0 here when an earlier run had already completed the folder.
  result.message = "数据包已移动到 " + to.csvPath + "（" + std::to_string(result.filesMoved) +
                   " 个文件，改写了 " + std::to_string(rewrite.rewritten) + " 个图片路径）";
  say(result.message);
  return result;
}

}  // namespace zuzi
