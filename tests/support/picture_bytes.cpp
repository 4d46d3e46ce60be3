/*
 * Assembles pictures as strings by appending their fields in file order. The integer helpers write
 * byte by byte, so the result does not depend on the host's byte order: JPEG and PNG use the
 * big-endian pair, GIF and BMP the little-endian one. Dimensions and lengths come from the
 * arguments, while the picture data is one repeated filler byte.
 */
#include "support/picture_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace zuzi::test {
namespace {

void be16(std::string& s, uint32_t v) {
  s += static_cast<char>(v >> 8 & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void be32(std::string& s, uint32_t v) {
  be16(s, v >> 16);
  be16(s, v & 0xFFFF);
}
void le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

}  // namespace

std::string jpeg_bytes(int width, int height, size_t scanBytes, size_t appBytes) {
  std::string s("\xFF\xD8", 2);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  s += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  while (appBytes > 0) {
    // A segment length has 16 bits and counts itself, so 65533 is the largest payload (65533 + 2 =
    // 65535). An appBytes of 70000 becomes segments of 65533 and 4467.
    size_t part = std::min<size_t>(appBytes, 65533);
    s += "\xFF\xE1";
    be16(s, static_cast<uint32_t>(part + 2));
    s.append(part, 'x');
    appBytes -= part;
  }
  s += "\xFF\xC0";
  be16(s, 17);
  s += '\x08';
  be16(s, static_cast<uint32_t>(height));
  be16(s, static_cast<uint32_t>(width));
  s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  s += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  // The filler holds no 0xFF, so no marker appears inside the scan.
  s.append(scanBytes, '\x55');
  s += "\xFF\xD9";
  return s;
}

std::string png_bytes(int width, int height, size_t dataBytes) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  be32(s, 13);
  s += "IHDR";
  be32(s, static_cast<uint32_t>(width));
  be32(s, static_cast<uint32_t>(height));
  s += std::string("\x08\x02\x00\x00\x00", 5);
  be32(s, 0);  // CRC: not checked
  be32(s, static_cast<uint32_t>(dataBytes));
  s += "IDAT";
  s.append(dataBytes, '\x11');
  be32(s, 0);
  s += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return s;
}

std::string gif_bytes(int width, int height, size_t dataBytes) {
  std::string s = "GIF89a";
  le16(s, static_cast<uint32_t>(width));
  le16(s, static_cast<uint32_t>(height));
  s += std::string("\x00\x00\x00", 3);
  s += '\x2C';
  le16(s, 0);
  le16(s, 0);
  le16(s, static_cast<uint32_t>(width));
  le16(s, static_cast<uint32_t>(height));
  s += '\x00';
  s += '\x02';
  // With an even dataBytes the filler reads as sub-blocks of length 1: 16 bytes make eight of them
  // before the zero terminator.
  s.append(dataBytes, '\x01');
  s += '\x00';
  s += '\x3B';
  return s;
}

std::string bmp_bytes(int width, int height) {
  // Rows are padded to a multiple of 4 bytes: width 3 needs 9, rounded up to 12, so 3 x 2 takes
  // 24.
  const uint32_t pixels = static_cast<uint32_t>(((width * 3 + 3) / 4 * 4) * std::abs(height));
  std::string s = "BM";
  le32(s, 54 + pixels);
  le32(s, 0);
  le32(s, 54);
  le32(s, 40);
  le32(s, static_cast<uint32_t>(width));
  le32(s, static_cast<uint32_t>(height));
  le16(s, 1);
  le16(s, 24);
  le32(s, 0);
  le32(s, pixels);
  le32(s, 2835);
  le32(s, 2835);
  le32(s, 0);
  le32(s, 0);
  s.append(pixels, '\x7F');
  return s;
}

}  // namespace zuzi::test
