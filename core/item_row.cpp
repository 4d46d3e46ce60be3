/*
 * Builds and edits list rows as flat records with their texts in fixed arrays. The texts go
 * through one cutting copy, which keeps room for the zero byte and does not split a double-byte
 * character.
 */
#include "core/item_row.h"

#include <cstdlib>
#include <cstring>

namespace zuzi {
namespace {

void copy_cut(char* field, size_t fieldSize, const char* text) {
  // Null leaves the field untouched, so callers must pass a field that is already empty.
  if (text == nullptr) return;
  size_t n = gbk_prefix_length(text, std::strlen(text), fieldSize - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

size_t gbk_prefix_length(const char* text, size_t length, size_t maxBytes) {
  if (length <= maxBytes) return length;
  // Walk whole characters: a lead byte 0x81..0xFE takes the next byte with it.
  size_t at = 0;
  // The walk must start at the beginning, because a trail byte can also lie in the lead range.
  while (at < maxBytes) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t width = (c >= 0x81 && c <= 0xFE && at + 1 < length) ? 2 : 1;
    // One letter and 30 double-byte characters make 61 bytes; with a limit of 60 the walk stops at
    // 59.
    if (at + width > maxBytes) break;
    at += width;
  }
  return at;
}

ItemRow* item_row_new(const char* numId, const char* titleGbk, const char* priceGbk) {
  auto* row = static_cast<ItemRow*>(std::calloc(1, sizeof(ItemRow)));
  if (row == nullptr) return nullptr;
  copy_cut(row->numId, sizeof row->numId, numId);
  copy_cut(row->title, sizeof row->title, titleGbk);
  copy_cut(row->price, sizeof row->price, priceGbk);
  row->state = kRowIdle;
  return row;
}

void item_row_set_edited_title(ItemRow* row, const char* titleGbk) {
  row->editedTitle[0] = '\0';
  // The flag tells an empty edited title, which sets it, from none at all.
  row->hasEditedTitle = titleGbk != nullptr ? 1 : 0;
  copy_cut(row->editedTitle, sizeof row->editedTitle, titleGbk);
}

void item_row_set_edited_price(ItemRow* row, const char* price) {
  row->editedPrice[0] = '\0';
  row->hasEditedPrice = price != nullptr ? 1 : 0;
  copy_cut(row->editedPrice, sizeof row->editedPrice, price);
}

void item_row_free(ItemRow* row) { std::free(row); }

}  // namespace zuzi
