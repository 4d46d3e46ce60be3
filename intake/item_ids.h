// Item ids from pasted item-page addresses, and the checks of the add command.
#pragma once

#include <string>
#include <string_view>

#include "util/ptr_list.h"

namespace zuzi {

constexpr int MAX_ITEMS_PER_ADD = 1000;

// The item address pattern: the host labels of the settings (taobaoLabel, tmallLabel,
// and thirdLabel when not empty), then "\.(com|hk)/[\S]+[?|&](id|item_num_id)=(\d+)".
// The id is capture group 4. Labels are matched literally.
std::string item_address_pattern();

// Appends to ids (heap copies) every item id found in text, in order of first
// appearance and without repeats; the last qualifying parameter of a run of
// non-blank characters is the one taken. Compiled caseless. Returns 1 on success;
// 0 when the pattern does not compile or a search fails, with *errorUtf8 set to
// "PCRE compilation failed at offset %d: %s" or "Matching error: %d".
// stopAfter > 0 ends the search once the list holds that many ids.
int extract_item_ids(std::string_view text, PtrList* ids, std::string* errorUtf8 = nullptr,
                     int stopAfter = 0);

enum class AddCheck {
  kOk,
  kEmpty,         // "请输入宝贝地址"
  kNoAddress,     // "请输入正确的宝贝地址"
  kTooMany,       // "一次最多可以添加1000个宝贝。"
  kPatternError,  // the pattern failed; the add ends without a message
};

// The add command's checks on the pasted text: blanks trimmed at both ends, then the
// ids extracted and counted. On kOk *ids receives a new list (capacity 128, grow
// step 8) that the caller owns; otherwise *ids is null. *messageUtf8 receives the
// text to show (caption "提示"), or for kPatternError the pattern's error text.
AddCheck check_item_addresses(std::string_view text, PtrList** ids, std::string* messageUtf8);

}  // namespace zuzi
