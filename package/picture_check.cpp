/*
 * Judges a JPEG, PNG, GIF or BMP by its signature, dimensions and last bytes, without decoding any
 * pixels. The entry points for memory and for files each wrap their input in a Source and hand it
 * to check_source. There the tests run in a fixed order and the first one that fails sets the
 * problem, so a result with an early problem has no type or dimensions worked out.
 * picture_is_broken and picture_problem_text then turn the problem into a verdict and a message.
 */
#include "package/picture_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace zuzi {
namespace {

// The head is read once; a JPEG whose frame header lies further on is walked with
// reads of its segment headers. Small: a package check reads ten thousand heads.
constexpr int64_t kHeadBytes = 512;
constexpr int64_t kTailBytes = 12;  // the IEND chunk of a PNG is the longest ending checked
// Bounds the loop in jpeg_dimensions; fill bytes and markers without a length use up a turn too.
constexpr int kMaxJpegSegments = 4096;

// The picture as the checks see it: its size, its head, its tail and reads elsewhere.
struct Source {
  int64_t size = 0;
  std::string_view head;  // the first min(size, kHeadBytes) bytes
  std::string_view tail;  // the last min(size, kTailBytes) bytes
  // Reads n bytes at offset into out; false when they are not all there.
  std::function<bool(int64_t offset, size_t n, unsigned char* out)> read;
};

// The cast matters where char is signed: 0xFF would otherwise read as -1 and match no marker. None
// of these helpers checks the range, so callers test the size first.
unsigned u8(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }
// JPEG and PNG store the high byte first, so 01 F4 is 500; GIF and BMP store the low byte first,
// so there F4 01 is 500.
uint32_t be16(const unsigned char* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(std::string_view s, size_t i) {
  return uint32_t{u8(s, i)} << 24 | uint32_t{u8(s, i + 1)} << 16 | uint32_t{u8(s, i + 2)} << 8 |
         u8(s, i + 3);
}
uint32_t le16(std::string_view s, size_t i) { return u8(s, i) | uint32_t{u8(s, i + 1)} << 8; }
uint32_t le32(std::string_view s, size_t i) { return le16(s, i) | le16(s, i + 2) << 16; }

PictureType type_by_signature(std::string_view head) {
  if (head.size() >= 3 && u8(head, 0) == 0xFF && u8(head, 1) == 0xD8 && u8(head, 2) == 0xFF)
    return PictureType::kJpeg;
  // substr shortens itself on a small head and the comparison then fails, so only the JPEG test,
  // which indexes directly, needs a size check.
  if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return PictureType::kPng;
  if (head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a") return PictureType::kGif;
  if (head.substr(0, 2) == "BM") return PictureType::kBmp;
  return PictureType::kOther;
}

// C4, C8 and CC lie in the frame range but mark Huffman tables, a reserved code and arithmetic
// coding settings, none of which carry dimensions.
bool is_jpeg_frame_marker(unsigned m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the segments up to the first frame header (SOFn) and reads its dimensions.
void jpeg_dimensions(const Source& src, PictureCheck& c) {
  // Starts behind the two-byte start marker. Returning early leaves the dimensions untouched,
  // which check_source then reports as missing.
  int64_t pos = 2;
  for (int i = 0; i < kMaxJpegSegments; ++i) {
    unsigned char b[9];
    if (!src.read(pos, 2, b) || b[0] != 0xFF) return;
    unsigned marker = b[1];
    if (marker == 0xFF) {  // a fill byte before the marker
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return;  // image data before any frame header
    if (!src.read(pos + 2, 2, b + 2)) return;
    uint32_t length = be16(b + 2);
    // The length counts its own two bytes, so a smaller value is invalid.
    if (length < 2) return;
    if (is_jpeg_frame_marker(marker)) {
      // Five bytes follow the length: precision in b[4], height in b[5] and b[6], width in b[7]
      // and b[8]. With the length's own two bytes that makes 7.
      if (length < 7 || !src.read(pos + 4, 5, b + 4)) return;
      c.height = be16(b + 5);
      c.width = be16(b + 7);
      return;
    }
    // From a marker at 2 with length 16 the next marker is at 2 + 2 + 16 = 20.
    pos += 2 + int64_t{length};
  }
}

void read_dimensions(const Source& src, PictureCheck& c) {
  std::string_view h = src.head;
  switch (c.type) {
    case PictureType::kJpeg:
      jpeg_dimensions(src, c);
      break;
    case PictureType::kPng:
      // The first chunk follows the 8-byte signature: 4 bytes of length, 4 of type, then width at
      // 16 and height at 20, so 24 bytes must be present.
      if (h.size() >= 24 && h.substr(12, 4) == "IHDR") {
        c.width = be32(h, 16);
        c.height = be32(h, 20);
      }
      break;
    case PictureType::kGif:
      if (h.size() >= 10) {
        c.width = le16(h, 6);
        c.height = le16(h, 8);
      }
      break;
    case PictureType::kBmp:
      // The header size stored at offset 14 selects the layout. A size that is neither 12 nor at
      // least 40 leaves the dimensions unset.
      if (h.size() >= 26 && le32(h, 14) == 12) {  // the OS/2 header: 16-bit dimensions
        c.width = le16(h, 18);
        c.height = le16(h, 20);
      } else if (h.size() >= 26 && le32(h, 14) >= 40) {
        // Both values are signed, so the cast must come before widening: a height of 0xFFFFFF9C is
        // -100 and becomes 100 below.
        c.width = static_cast<int32_t>(le32(h, 18));
        c.height = static_cast<int32_t>(le32(h, 22));
        if (c.height < 0) c.height = -c.height;  // stored top-down
        if (c.width < 0) c.width = 0;
      }
      break;
    case PictureType::kOther:
      break;
  }
}

bool ends_whole(const Source& src, PictureType type) {
  std::string_view t = src.tail;
  switch (type) {
    case PictureType::kJpeg:
      // At least 4 bytes are needed so that the end marker does not overlap the start marker.
      return t.size() >= 2 && u8(t, t.size() - 2) == 0xFF && u8(t, t.size() - 1) == 0xD9 &&
             src.size >= 4;
    case PictureType::kPng:
      // The smallest size is the signature (8), the IHDR chunk (25) and the IEND chunk (12), 45 in
      // all. The literal needs its explicit length because it begins with zero bytes, which would
      // otherwise make an empty view.
      return src.size >= 8 + 25 + 12 && t.size() == 12 &&
             t == std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    case PictureType::kGif:
      // The signature and screen descriptor of a GIF take 13 bytes, so the trailer must come after
      // them.
      return src.size > 13 && !t.empty() && u8(t, t.size() - 1) == 0x3B;
    default:
      return true;
  }
}

// Damage is tested before the acceptance rules, so a truncated JPEG that is also too large is
// reported as truncated.
PictureCheck check_source(const Source& src, std::string_view expectedExtension) {
  PictureCheck c;
  c.size = src.size;
  if (!expectedExtension.empty()) {
    c.hasExpected = true;
    c.expected = picture_type_of_extension(expectedExtension);
  }
  if (src.size == 0) {
    c.problem = PictureProblem::kEmpty;
    return c;
  }
  c.type = type_by_signature(src.head);
  if (c.type == PictureType::kOther) {
    c.problem = PictureProblem::kNotAPicture;
    return c;
  }
  // An extension that stands for none of the four types sets no expectation, so it cannot cause a
  // mismatch.
  if (c.hasExpected && c.expected != PictureType::kOther && c.expected != c.type) {
    c.problem = PictureProblem::kTypeMismatch;
    return c;
  }
  read_dimensions(src, c);
  if (c.width <= 0 || c.height <= 0) {
    c.problem = PictureProblem::kNoDimensions;
  } else if (!ends_whole(src, c.type)) {
    c.problem = c.type == PictureType::kJpeg  ? PictureProblem::kJpegNoEnd
                : c.type == PictureType::kPng ? PictureProblem::kPngNoIend
                                              : PictureProblem::kGifNoTrailer;
  } else if (c.type == PictureType::kBmp) {
    c.problem = PictureProblem::kNotAccepted;
  } else if (c.size > kPictureRuleBytes) {
    c.problem = PictureProblem::kTooLarge;
  }
  return c;
}

// Closes the descriptor it holds.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// pread leaves the file position alone and may return less than asked, hence the loop. Reaching
// the end early is a failure, which covers a file that shrank after its size was taken.
bool pread_all(int fd, int64_t offset, size_t n, unsigned char* out) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

// The two exceptions describe whole pictures that break a rule. A new PictureProblem value counts
// as broken unless it is added here.
bool picture_is_broken(PictureProblem problem) {
  return problem != PictureProblem::kNone && problem != PictureProblem::kNotAccepted &&
         problem != PictureProblem::kTooLarge;
}

// Expects the extension without its dot; ".jpg" gives kOther. Only ASCII letters are lowered, so
// the result does not depend on the locale.
PictureType picture_type_of_extension(std::string_view extension) {
  std::string e;
  for (char ch : extension) e += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  if (e == "jpg" || e == "jpeg") return PictureType::kJpeg;
  if (e == "png") return PictureType::kPng;
  if (e == "gif") return PictureType::kGif;
  if (e == "bmp") return PictureType::kBmp;
  return PictureType::kOther;
}

const char* picture_type_name(PictureType type) {
  switch (type) {
    case PictureType::kJpeg:
      return "JPEG";
    case PictureType::kPng:
      return "PNG";
    case PictureType::kGif:
      return "GIF";
    case PictureType::kBmp:
      return "BMP";
    case PictureType::kOther:
      break;
  }
  return "未知格式";
}

PictureCheck check_picture_bytes(std::string_view bytes, std::string_view expectedExtension) {
  Source src;
  src.size = static_cast<int64_t>(bytes.size());
  src.head = bytes.substr(0, kHeadBytes);
  // For 100 bytes the tail starts at 88; for 5 bytes it is the whole input.
  src.tail = bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), kTailBytes));
  src.read = [bytes](int64_t offset, size_t n, unsigned char* out) {
    // A negative offset is rejected before the cast, which would turn it into a huge number.
    if (offset < 0 || static_cast<uint64_t>(offset) + n > bytes.size()) return false;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(bytes[offset + i]);
    return true;
  };
  return check_source(src, expectedExtension);
}

PictureCheck check_picture_file(const std::string& path, std::string_view expectedExtension) {
  return check_picture_file_at(AT_FDCWD, path, expectedExtension);
}

PictureCheck check_picture_file_at(int folderFd, const std::string& path,
                                   std::string_view expectedExtension) {
  Fd f{::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  struct stat st {};
  // A folder, a device or a failed open is passed on as descriptor -1, so it gets the same
  // unreadable result, expected type included.
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return check_open_picture(-1, 0, expectedExtension);
  }
  return check_open_picture(f.fd, st.st_size, expectedExtension);
}

// Does not close `fd`; that stays with the caller. The `unreadable` result is prepared first
// because several steps below can return it.
PictureCheck check_open_picture(int fd, int64_t size, std::string_view expectedExtension) {
  PictureCheck unreadable;
  unreadable.size = -1;
  unreadable.problem = PictureProblem::kUnreadable;
  if (!expectedExtension.empty()) {
    unreadable.hasExpected = true;
    unreadable.expected = picture_type_of_extension(expectedExtension);
  }
  if (fd < 0 || size < 0) return unreadable;
  Source src;
  src.size = size;
  unsigned char head[kHeadBytes];
  unsigned char tail[kTailBytes];
  const size_t headSize = static_cast<size_t>(std::min<int64_t>(src.size, kHeadBytes));
  const size_t tailSize = static_cast<size_t>(std::min<int64_t>(src.size, kTailBytes));
  if (!pread_all(fd, 0, headSize, head)) return unreadable;
  // A file within the head has its tail there too.
  const int64_t tailAt = src.size - static_cast<int64_t>(tailSize);
  if (src.size <= kHeadBytes) {
    // For a file of 100 bytes this copies head[88] to head[99], which saves a second read.
    std::copy(head + tailAt, head + src.size, tail);
  } else if (!pread_all(fd, tailAt, tailSize, tail)) {
    return unreadable;
  }
  src.head = std::string_view(reinterpret_cast<const char*>(head), headSize);
  src.tail = std::string_view(reinterpret_cast<const char*>(tail), tailSize);
  const std::string_view held = src.head;
  // Ranges within the head are served from memory, and one that crosses its end, such as 4 bytes
  // at 510, is read from the file in full. The lambda refers to the local head buffer, so it must
  // not outlive this call.
  src.read = [fd, held, size = src.size](int64_t offset, size_t n, unsigned char* out) {
    if (offset < 0 || offset + static_cast<int64_t>(n) > size) return false;
    if (offset + static_cast<int64_t>(n) <= static_cast<int64_t>(held.size())) {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(held[offset + i]);
      return true;
    }
    return pread_all(fd, offset, n, out);
  };
  return check_source(src, expectedExtension);
}

// Returns an empty string when there is no problem, so callers can test the text itself.
std::string picture_problem_text(const PictureCheck& c) {
  const std::string type = picture_type_name(c.type);
  switch (c.problem) {
    case PictureProblem::kNone:
      return {};
    case PictureProblem::kUnreadable:
      return "无法读取图片文件";
    case PictureProblem::kEmpty:
      return "图片文件是空的（0 字节）";
    case PictureProblem::kNotAPicture:
      return "文件开头不是 JPEG、PNG、GIF 或 BMP 图片的标记，不是图片";
    case PictureProblem::kTypeMismatch:
      return std::string("扩展名表示 ") + picture_type_name(c.expected) + "，内容却是 " + type +
             " 图片";
    case PictureProblem::kNoDimensions:
      return type + " 图片的文件头读不出尺寸（或宽高为 0），图片已损坏";
    case PictureProblem::kJpegNoEnd:
      return "JPEG 图片不以 FF D9 结尾，不完整";
    case PictureProblem::kPngNoIend:
      return "PNG 图片不以 IEND 块结尾，不完整";
    case PictureProblem::kGifNoTrailer:
      return "GIF 图片不以 0x3B 结尾，不完整";
    case PictureProblem::kNotAccepted:
      return "BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片";
    case PictureProblem::kTooLarge:
      return type + " 图片有 " + std::to_string(c.size) + " 字节，超过 " +
             std::to_string(kPictureRuleBytes) + " 字节";
  }
  return {};
}

}  // namespace zuzi
