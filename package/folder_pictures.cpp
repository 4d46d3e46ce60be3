#include "package/folder_pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "package/picture_check.h"
#include "package/picture_verdicts.h"
#include "package/row_rules.h"

namespace zuzi {
namespace {

constexpr unsigned kMostThreads = 4;

// Closes the descriptor it holds.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the regular files (and of entries of unknown type) in folder.
std::vector<std::string> file_names(const std::string& folder, const std::string& prefix,
                                    bool tbiOnly) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (tbiOnly && !name.ends_with(".tbi")) continue;
    names.push_back(prefix + name);
  }
  return names;
}

// The extension the package check gives a picture: none for a .tbi, else its name's.
std::string extension_of(const std::string& relative) {
  if (relative.ends_with(".tbi")) return {};
  const size_t dot = relative.rfind('.');
  const size_t slash = relative.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return relative.substr(dot + 1);
}

}  // namespace

FolderPictures FolderPictures::survey(const std::string& packageFolder, bool decode) {
  FolderPictures survey;
  Fd folder{::open(packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return survey;

  // What an earlier look found stands for the pictures unchanged since; a decoding
  // check reads every picture. While neither folder has changed, the pictures are
  // those of the record and the folders need not be listed.
  const std::string record = decode ? std::string() : PictureVerdicts::read(packageFolder);
  const int64_t startedNs = file_clock_now_ns();
  struct stat folderStat {};
  struct stat descStat {};
  const bool haveFolder = ::fstat(folder.fd, &folderStat) == 0;
  const bool haveDesc =
      ::fstatat(folder.fd, "desc", &descStat, 0) == 0 && S_ISDIR(descStat.st_mode);
  const PictureVerdicts keptFolders = PictureVerdicts::parse(packageFolder, record, true);
  const PictureVerdict* keptFolder = keptFolders.folder("./");
  const PictureVerdict* keptDesc = keptFolders.folder("desc/");
  bool unlisted = haveFolder && haveDesc && keptFolder != nullptr && keptDesc != nullptr &&
                  PictureVerdicts::holds(*keptFolder, folderStat) &&
                  PictureVerdicts::holds(*keptDesc, descStat);
  // The folders are listed, when they must be, while the record is read.
  std::vector<std::string> names;
  std::vector<std::string> descNames;
  std::thread descLister;
  if (!unlisted) {
    descLister = std::thread([&packageFolder, &descNames] {
      descNames = file_names(packageFolder + "desc/", "desc/", false);
    });
    names = file_names(packageFolder, "", true);
  }
  const PictureVerdicts kept = PictureVerdicts::parse(packageFolder, record, false);
  if (descLister.joinable()) descLister.join();
  if (unlisted && kept.folder("./") == nullptr) {
    // The record's folders were whole but not the rest of it.
    unlisted = false;
    names = file_names(packageFolder, "", true);
    descNames = file_names(packageFolder + "desc/", "desc/", false);
  }

  // The kept verdict of each name, when there is one.
  std::vector<const PictureVerdict*> candidates;
  if (unlisted) {
    for (const auto& [name, v] : kept.entries()) {
      if (name.ends_with('/')) continue;
      names.push_back(name);
      candidates.push_back(&v);
    }
  } else {
    names.insert(names.end(), descNames.begin(), descNames.end());
    std::unordered_map<std::string_view, const PictureVerdict*> byName;
    byName.reserve(kept.entries().size());
    for (const auto& [name, v] : kept.entries()) byName.emplace(name, &v);
    for (const std::string& name : names) {
      const auto found = byName.find(name);
      candidates.push_back(found == byName.end() ? nullptr : found->second);
    }
  }
  if (names.empty()) return survey;
  const Fd descFolder{::openat(folder.fd, "desc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

  std::vector<PictureCheck> checks(names.size());
  std::vector<std::string> problems(names.size());
  // Each picture's verdict: the one kept, or a new one.
  std::vector<const PictureVerdict*> keptVerdicts(names.size(), nullptr);
  std::vector<std::optional<PictureVerdict>> newVerdicts(names.size());
  std::atomic<bool> changed{false};
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      checks[i].problem = PictureProblem::kUnreadable;
      // A file of desc/ is looked up from that folder: one part of a path less to walk.
      const bool inDesc = descFolder.fd >= 0 && names[i].starts_with("desc/");
      const int at = inDesc ? descFolder.fd : folder.fd;
      const char* name = names[i].c_str() + (inDesc ? 5 : 0);
      struct stat st {};
      if (::fstatat(at, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      if (candidates[i] != nullptr && PictureVerdicts::holds(*candidates[i], st)) {
        checks[i].problem = PictureProblem::kNone;
        checks[i].size = st.st_size;
        problems[i] = candidates[i]->problem;
        keptVerdicts[i] = candidates[i];
        continue;
      }
      changed.store(true, std::memory_order_relaxed);
      Fd f{::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOCTTY)};
      if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      checks[i] = check_open_picture(f.fd, st.st_size, extension_of(names[i]));
      if (checks[i].problem == PictureProblem::kUnreadable) continue;
      problems[i] = package_picture_problem(checks[i], packageFolder + names[i], decode);
      if (!decode) newVerdicts[i] = PictureVerdicts::of(st, startedNs, problems[i]);
    }
  };
  const unsigned threads =
      std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads) - 1;  // and this one
  std::vector<std::thread> helpers;
  for (unsigned t = 0; t < threads && t + 1 < names.size(); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();

  // Kept again when something was read, a picture went or a folder changed.
  const size_t trusted = static_cast<size_t>(std::count_if(
      keptVerdicts.begin(), keptVerdicts.end(), [](const PictureVerdict* v) { return v; }));
  if (!decode && haveFolder && (!unlisted || changed.load() || trusted != names.size())) {
    PictureVerdicts now;
    now.add("./", PictureVerdicts::of(folderStat, startedNs, {}));
    if (haveDesc) now.add("desc/", PictureVerdicts::of(descStat, startedNs, {}));
    for (size_t i = 0; i < names.size(); ++i) {
      if (keptVerdicts[i] != nullptr) now.add(names[i], *keptVerdicts[i]);
      if (newVerdicts[i]) now.add(names[i], std::move(*newVerdicts[i]));
    }
    survey.keeper_.thread =
        std::thread([now = std::move(now), packageFolder] { now.save(packageFolder); });
  }

  survey.pictures_.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // Not a regular file after all (its type was unknown), or gone: not surveyed.
    if (checks[i].problem == PictureProblem::kUnreadable) continue;
    std::string extension = extension_of(names[i]);
    survey.pictures_.emplace(
        std::move(names[i]),
        FolderPicture{checks[i].size, std::move(extension), std::move(problems[i])});
  }
  return survey;
}

const FolderPicture* FolderPictures::find(const std::string& relative) const {
  const auto found = pictures_.find(relative);
  return found == pictures_.end() ? nullptr : &found->second;
}

}  // namespace zuzi
