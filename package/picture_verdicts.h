// What the pictures of a package folder were found to be by their structural check,
// kept in the state folder so that the next look at an unchanged package need not read
// them again: a package of a thousand items holds ten thousand pictures.
//
// A verdict holds while the file is the one it was given for: the same device, inode,
// size, modification and change time. Writing to a file, or setting its times, gives it
// a new change time, which no program can set back. A verdict given within a second of
// the file's last change is never trusted, since a change in the same tick of the clock
// would leave that time as it was.
//
// The record is a cache: one that is missing, damaged or for another folder is an empty
// one, and a record that cannot be written costs only time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuzi {

struct PictureVerdict {
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  int64_t checkedNs = 0;  // when the check that gave it began
  std::string problem;    // the picture rule's text; empty when none
};

class PictureVerdicts {
 public:
  // The record kept for the package folder (absolute, ending in '/'); empty when none.
  static PictureVerdicts load(const std::string& packageFolder);
  // The same in two steps: the record's text (empty when none), and what it holds (with
  // foldersOnly, the folders' entries alone, which come first).
  static std::string read(const std::string& packageFolder);
  static PictureVerdicts parse(const std::string& packageFolder, std::string_view text,
                               bool foldersOnly);
  // The file holding that record.
  static std::string record_path(const std::string& packageFolder);

  // Whether v holds for the file st describes.
  static bool holds(const PictureVerdict& v, const struct stat& st);
  // The verdict for the file st describes, from a check that began at checkedNs
  // (CLOCK_REALTIME).
  static PictureVerdict of(const struct stat& st, int64_t checkedNs, std::string problem);

  // The pictures, by their names relative to the package folder ("HEX.tbi",
  // "desc/FILE"), in the record's order; and the folders themselves as "./" and
  // "desc/", whose times change when a file is added, removed or renamed.
  void add(std::string relative, PictureVerdict verdict);
  const std::vector<std::pair<std::string, PictureVerdict>>& entries() const { return entries_; }
  // The folder's entry ("./", "desc/"); nullptr when none.
  const PictureVerdict* folder(std::string_view name) const;

  // Writes the record for the package folder in place of the one kept. Keeps the
  // newest records of the state folder only.
  bool save(const std::string& packageFolder) const;

 private:
  std::vector<std::pair<std::string, PictureVerdict>> entries_;
};

// The current time of CLOCK_REALTIME in nanoseconds, the clock of file times.
int64_t file_clock_now_ns();

}  // namespace zuzi
