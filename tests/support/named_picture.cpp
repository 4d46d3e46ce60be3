/*
 * Splices a comment segment into a generated JPEG.
 */
#include "support/named_picture.h"

#include "support/picture_bytes.h"

namespace zuzi::test {

std::string named_jpeg(const std::string& name) {
  std::string jpeg = jpeg_bytes(8, 8, 300);
  // The segment length counts its own two bytes: a 3-byte name gives 5, stored as 00 05.
  const size_t length = name.size() + 2;
  std::string comment("\xFF\xFE", 2);
  comment += static_cast<char>(length >> 8 & 0xFF);
  comment += static_cast<char>(length & 0xFF);
  comment += name;
  return jpeg.insert(2, comment);
}

}  // namespace zuzi::test
