// Writing a file so that whoever reads it, also after a crash, finds the earlier file
// or the new one whole, never a cut one: the bytes go to a temporary file with a
// unique name beside the target, which is flushed to disk and renamed over it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace zuzi {

// How far a committed file is safe.
enum class Durability {
  // On the disk when commit returns: also a power cut leaves the earlier file or the
  // new one whole.
  kDisk,
  // Whole at the path whenever the program ends, however it ends; on the disk once the
  // system writes it or the file system is synced (sync_file_system_of). For the many
  // files of one piece of work that a last file, written kDisk after a sync, completes.
  kProgramEnd,
};

class ReplacingFile {
 public:
  explicit ReplacingFile(Durability durability = Durability::kDisk) : durability_(durability) {}
  ~ReplacingFile() { discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens path for writing. A symbolic link is followed to its file. A target that
  // exists but is not a regular file (a device, a FIFO) is opened in place and
  // truncated, as a plain open would; otherwise the temporary is made (with the mode
  // of the file it replaces, else the usual mode for a new file). False when that
  // failed; errno says why.
  bool open(const std::string& path);
  // The stream to write to; null unless open.
  std::FILE* stream() const { return stream_; }
  // Writes all bytes; false on a write error.
  bool write_all(const void* data, size_t size);
  // Flushes (to disk, unless kProgramEnd) and puts the file in place. False when any step failed:
  // the temporary is removed and the target is as it was (in place: as far as written).
  bool commit();
  // As commit, but never over a file that is already there (errno EEXIST then): for a
  // new file that nothing may have taken the place of meanwhile.
  bool commit_new();
  // Closes without putting anything in place; the temporary is removed.
  void discard();

  // The file written (the path, or the file its link leads to).
  const std::string& target() const { return target_; }
  // The temporary's path; empty when writing in place.
  const std::string& temporary() const { return temporary_; }

 private:
  bool finish(bool replace);

  Durability durability_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::string target_;
  std::string temporary_;
};

// Makes an empty file beside path, named as ReplacingFile names its temporaries (so
// that remove_stale_temporaries removes it once its process has ended), for work that
// must be finished before it takes path's name. Returns its path; empty when it could
// not be made (errno says why).
std::string make_replacing_temporary(const std::string& path);

// Writes to disk whatever the file system holding path still holds in memory, of every
// file on it. False when that failed; errno says why.
bool sync_file_system_of(const std::string& path);

// Makes an empty folder beside path, named as ReplacingFile names its temporaries, for
// a folder that is filled and then renamed to path. Returns its path; empty when it
// could not be made (errno says why).
std::string make_temporary_folder(const std::string& path);

// Renames from to to unless something is at to already (errno EEXIST then).
bool rename_without_replacing(const std::string& from, const std::string& to);

// True for the name of a temporary that ReplacingFile or make_temporary_folder makes.
bool is_replacing_temporary_name(const std::string& fileName);
// Removes the temporaries (files, and folders with all they hold) in folder that a
// program left when it ended in the middle of its work; those of programs still running
// stay, and nothing else is touched. Returns how many were removed.
int remove_stale_temporaries(const std::string& folder);

}  // namespace zuzi
