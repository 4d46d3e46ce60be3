// The structural check of a picture, without decoding it: the type by its signature
// (JPEG, PNG, GIF, BMP), the dimensions from its header, and whether the file is whole.
//
// How to call it:
//   PictureCheck c = check_picture_file(path);            // a .tbi: any picture type
//   PictureCheck c = check_picture_file(path, "png");     // a desc/ file: its extension
//   if (picture_is_broken(c.problem)) ...                 // not a readable picture
//   else if (c.problem != PictureProblem::kNone) ...      // readable, but the marketplace
//                                                         // refuses it (BMP, too large)
//   picture_problem_text(c)                               // the problem in words (UTF-8)
// check_picture_bytes does the same on bytes held in memory. Neither ever fails: every
// outcome is in the result. A file is read at its head and its end only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuzi {

// The largest picture the marketplace's picture upload takes.
constexpr int64_t kPictureRuleBytes = 3145728;

enum class PictureType { kJpeg, kPng, kGif, kBmp, kOther };

enum class PictureProblem {
  kNone,
  kUnreadable,    // the file cannot be opened or read, or is not a regular file
  kEmpty,         // 0 bytes
  kNotAPicture,   // the signature is none of JPEG, PNG, GIF, BMP
  kTypeMismatch,  // the signature is not that of the expected type (a desc/ file's extension)
  kNoDimensions,  // the header gives no dimensions, or a dimension of 0
  kJpegNoEnd,     // a JPEG that does not end with FF D9
  kPngNoIend,     // a PNG that does not end with its IEND chunk
  kGifNoTrailer,  // a GIF that does not end with 0x3B
  kNotAccepted,   // a whole picture of a type the marketplace does not take (BMP)
  kTooLarge,      // a whole picture over kPictureRuleBytes
};

struct PictureCheck {
  PictureType type = PictureType::kOther;  // by signature
  PictureType expected = PictureType::kOther;
  bool hasExpected = false;
  int64_t width = 0;
  int64_t height = 0;
  int64_t size = 0;                                // bytes; -1 when the file could not be read
  PictureProblem problem = PictureProblem::kNone;  // the first one found
};

// The problems that make the file no readable picture; kNotAccepted and kTooLarge are
// readable pictures that the marketplace refuses.
bool picture_is_broken(PictureProblem problem);

// "jpg" and "jpeg" (any letter case) are JPEG, "png" PNG, "gif" GIF, "bmp" BMP; anything
// else kOther.
PictureType picture_type_of_extension(std::string_view extension);

// "JPEG", "PNG", "GIF", "BMP", "未知格式".
const char* picture_type_name(PictureType type);

// expectedExtension empty: any of the four types is right.
PictureCheck check_picture_bytes(std::string_view bytes, std::string_view expectedExtension = {});
PictureCheck check_picture_file(const std::string& path, std::string_view expectedExtension = {});
// The same with path relative to the open folder folderFd (AT_FDCWD: the current one):
// for many pictures of one folder.
PictureCheck check_picture_file_at(int folderFd, const std::string& path,
                                   std::string_view expectedExtension = {});
// The same on a file open for reading as fd, of size bytes (as fstat gave it); fd < 0
// gives kUnreadable.
PictureCheck check_open_picture(int fd, int64_t size, std::string_view expectedExtension = {});

// What is wrong, in one line of UTF-8 without the file's name ("JPEG 文件不以 FF D9 结尾，
// 不完整"); empty for kNone.
std::string picture_problem_text(const PictureCheck& check);

}  // namespace zuzi
