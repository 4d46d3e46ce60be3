/*
 * Parses text with cJSON and turns the place where a failed parse stopped into a line and column.
 */
#include "util/json.h"

#include <string>

namespace zuzi {

JsonErrorPlace json_place_of(std::string_view text, size_t offset) {
  JsonErrorPlace place;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return place;
}

JsonPtr json_parse(std::string_view text, JsonErrorPlace* where) {
  // cJSON wants the terminating zero inside the length it is given.
  const std::string copy(text);
  const char* parseEnd = nullptr;
  // parseEnd points into copy, so the offset is only meaningful against that buffer.
  JsonPtr root(cJSON_ParseWithLengthOpts(copy.c_str(), copy.size() + 1, &parseEnd, 1));
  if (!root && where != nullptr) {
    const size_t offset = parseEnd != nullptr && parseEnd >= copy.c_str()
                              ? static_cast<size_t>(parseEnd - copy.c_str())
                              : 0;
    *where = json_place_of(copy, offset);
  }
  return root;
}

}  // namespace zuzi
