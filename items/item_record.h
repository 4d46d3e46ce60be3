// Turns one answer of the item-data service into a cache row and a list row, or
// classifies it for the loading worker when it is not an item.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuzi {

enum class ItemAnswerKind {
  kItem,   // stored (when the cache allows), logged and listed
  kGone,   // the service says the item does not exist or was deleted
  kWait,   // the service asks to wait; waitTextGbk carries its sub_msg
  kError,  // anything else: not JSON, an unexpected form, a member missing
};

struct ItemAnswer {
  ItemAnswerKind kind = ItemAnswerKind::kError;
  std::string waitTextGbk;
  std::string numId;  // kItem: the id of the row appended
};

// body is the answer as received (UTF-8 JSON), bodyLength its length in bytes.
// requestedId is the id that was asked for (for the caller's bookkeeping).
// An item answer inserts one cache row, logs the title and appends one list row
// through the frontend. A cache row that cannot be written after the statement was
// prepared is fatal: message box "宝贝数据保存到数据库失败" and the process ends (-1).
ItemAnswer process_item_answer(const char* body, size_t bodyLength, std::string_view requestedId);

}  // namespace zuzi
