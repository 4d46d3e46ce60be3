// The pattern searches of the category crawls. Patterns come from the crawler
// configuration and are compiled caseless at each use; a pattern that does not compile,
// or a search that fails, counts as no match, silently. Pages are searched as bytes
// (GBK as served). A match of the empty string moves the next search one byte on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/ptr_list.h"

namespace zuzi {

// True when the pattern matches anywhere in text.
bool regex_test(std::string_view text, std::string_view pattern);

// Where the first match begins.
std::optional<size_t> regex_find(std::string_view text, std::string_view pattern);

// The number in capture group 2 of the last match that sets it (leading digits, as a
// decimal string-to-integer conversion reads them); -1 when there is none. Room is
// kept for groups 0 to 2 only.
int extract_page_count(std::string_view page, std::string_view pattern);

// Capture group 1 of the first match that sets it. Room for groups 0 and 1.
bool extract_async_address(std::string_view page, std::string_view pattern, std::string* out);

// Appends capture group 2 of every match that sets it to ids (heap copies), unless an
// equal string is there already. Room for groups 0 to 2. Returns how many were added.
int extract_category_ids(std::string_view region, std::string_view pattern, PtrList* ids);

}  // namespace zuzi
