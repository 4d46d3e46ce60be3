// One row of the item list: the item id, its title and price (GBK) and where the
// package job has got with it. The list owns its rows; workers read copies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuzi {

enum ItemRowState : int32_t { kRowIdle = 0, kRowDownloading = 1, kRowDone = 2 };

struct ItemRow {
  char numId[16];
  char title[61];
  char price[19];
  int32_t state;
};

// A zeroed record from calloc (nullptr when memory is short). The texts are copied
// and cut to their fields: numId at 15 bytes, title at 60, price at 18, each at a
// GBK character boundary. A null text leaves its field empty.
ItemRow* item_row_new(const char* numId, const char* titleGbk, const char* priceGbk);
// Frees the record. Null is allowed.
void item_row_free(ItemRow* row);

// Length of the longest prefix of text[0..length) that ends at a GBK character
// boundary and holds at most maxBytes bytes.
size_t gbk_prefix_length(const char* text, size_t length, size_t maxBytes);

}  // namespace zuzi
