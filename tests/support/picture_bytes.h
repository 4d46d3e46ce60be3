// Small pictures built byte by byte for the structural picture checks: each is whole
// (signature, header with its dimensions, the type's ending), so a test breaks one part.
#pragma once

#include <cstddef>
#include <string>

namespace zuzi::test {

// SOI, a JFIF APP0 segment, extra APP1 segments of appBytes in all, a baseline frame
// header of width x height, a scan of scanBytes and EOI.
std::string jpeg_bytes(int width, int height, size_t scanBytes = 16, size_t appBytes = 0);
// Signature, IHDR, one IDAT of dataBytes, IEND.
std::string png_bytes(int width, int height, size_t dataBytes = 16);
// GIF89a, screen descriptor, one image of dataBytes, trailer 0x3B.
std::string gif_bytes(int width, int height, size_t dataBytes = 16);
// A BMP with a 40-byte information header; a negative height is stored top-down.
std::string bmp_bytes(int width, int height);

}  // namespace zuzi::test
