// A small, whole JPEG that carries a name in a comment segment: pictures that tell
// themselves apart by their bytes and pass the structural picture check.
#pragma once

#include <string>

namespace zuzi::test {

// An 8x8 JPEG (see jpeg_bytes) with name in a COM segment after its start marker.
std::string named_jpeg(const std::string& name);

}  // namespace zuzi::test
