// Every picture file of a package folder (NAME/*.tbi and NAME/desc/*) with its size and
// its picture rule problem, checked on several threads at once: a package of a thousand
// items holds ten thousand pictures, and each costs an open and two reads. A picture
// unchanged since an earlier look costs a stat: what that look found is kept
// (picture_verdicts.h).
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

namespace zuzi {

struct FolderPicture {
  int64_t size = 0;
  std::string extension;  // the type the picture was checked for (empty for a .tbi)
  std::string problem;    // package_picture_problem's text; empty when none
};

class FolderPictures {
 public:
  // Lists and checks the folder (absolute, ending in '/'); with decode every picture is
  // decoded too. A folder that cannot be read gives an empty survey.
  static FolderPictures survey(const std::string& packageFolder, bool decode);

  // The picture at relative ("HEX.tbi", "desc/FILE"), or nullptr when the survey did not
  // find it as a regular file.
  const FolderPicture* find(const std::string& relative) const;

 private:
  // Writes the record of what was found on a thread of its own, joined when the survey
  // goes: its reader need not wait for it.
  struct Keeper {
    std::thread thread;
    Keeper() = default;
    Keeper(Keeper&&) = default;
    Keeper& operator=(Keeper&& other) {
      if (thread.joinable()) thread.join();
      thread = std::move(other.thread);
      return *this;
    }
    ~Keeper() {
      if (thread.joinable()) thread.join();
    }
  };

  std::unordered_map<std::string, FolderPicture> pictures_;
  Keeper keeper_;
};

}  // namespace zuzi
