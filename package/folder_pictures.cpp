#include "package/folder_pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "package/picture_check.h"
#include "package/row_rules.h"

namespace zuzi {
namespace {

constexpr unsigned kMostThreads = 4;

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
  std::vector<std::string> names = file_names(packageFolder, "", true);
  std::vector<std::string> desc = file_names(packageFolder + "desc/", "desc/", false);
  names.insert(names.end(), desc.begin(), desc.end());
  if (names.empty()) return survey;

  struct Folder {
    int fd;
    ~Folder() {
      if (fd >= 0) ::close(fd);
    }
  } folder{::open(packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return survey;

  std::vector<PictureCheck> checks(names.size());
  std::vector<std::string> problems(names.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      checks[i] = check_picture_file_at(folder.fd, names[i], extension_of(names[i]));
      if (checks[i].problem != PictureProblem::kUnreadable) {
        problems[i] = package_picture_problem(checks[i], packageFolder + names[i], decode);
      }
    }
  };
  const unsigned threads =
      std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads) - 1;  // and this one
  std::vector<std::thread> helpers;
  for (unsigned t = 0; t < threads && t + 1 < names.size(); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();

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
