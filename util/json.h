// cJSON documents with one owner, and parsing that says where a text stops being JSON.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string_view>

namespace zuzi {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Where a parse failed: line and column from 1.
struct JsonErrorPlace {
  int line = 1;
  int column = 1;
};

// The whole text as one JSON value (nothing but white space may follow it); null when it
// is not, with *where (may be null) at the place the parser stopped.
JsonPtr json_parse(std::string_view text, JsonErrorPlace* where = nullptr);

// Line and column (from 1) of a byte offset in text.
JsonErrorPlace json_place_of(std::string_view text, size_t offset);

}  // namespace zuzi
