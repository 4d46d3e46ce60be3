// A picture file may hold anything a host served: the structural check must hold up
// against any bytes, with or without an expected type, and agree with itself on what it
// read (a picture it calls whole has its dimensions).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/item_rules.h"
#include "package/picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuzi;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view extension : {"", "jpg", "png", "gif", "bmp"}) {
    const PictureCheck c = check_picture_bytes(bytes, extension);
    if (c.problem == PictureProblem::kNone && (c.width <= 0 || c.height <= 0)) std::abort();
    if (c.size != static_cast<int64_t>(size)) std::abort();
    if ((c.problem == PictureProblem::kNone) != picture_problem_text(c).empty()) std::abort();
    rule_break_text(picture_rule_break(c));
  }
  return 0;
}
