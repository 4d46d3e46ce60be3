// The full check of a picture: decoding every pixel with the image library. Slower by
// far than the structural check (picture_check.h), which it follows; for the package
// check's --decode.
#pragma once

#include <string>

namespace zuzi {

// Decodes the picture at path (UTF-8). Empty when it decodes whole; otherwise what went
// wrong, in one line of UTF-8. The library reads a truncated or corrupt picture
// "successfully" and keeps the damage in the image's own exception: a corruption warning
// or any error there fails, and so does a picture of 0x0 pixels. Starts the image
// library when nothing has yet.
std::string picture_decode_problem(const std::string& path);

}  // namespace zuzi
