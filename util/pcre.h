// Owners for PCRE2 objects (8-bit code units). Include this instead of <pcre2.h>.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <memory>

namespace zuzi {

struct PcreCodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct PcreMatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using PcreCodePtr = std::unique_ptr<pcre2_code, PcreCodeDeleter>;
using PcreMatchDataPtr = std::unique_ptr<pcre2_match_data, PcreMatchDataDeleter>;

}  // namespace zuzi
