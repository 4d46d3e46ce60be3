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
  // The seller's own title and price for the package (GBK; the price as typed), each
  // in force while its flag is set. They replace what the listing rules make of the
  // field; the edited price is every SKU's price too. title and price above stay the
  // marketplace's.
  int32_t hasEditedTitle;
  int32_t hasEditedPrice;
  char editedTitle[61];
  char editedPrice[19];
};

// A zeroed record from calloc (nullptr when memory is short). The texts are copied
// and cut to their fields: numId at 15 bytes, title at 60, price at 18, each at a
// GBK character boundary. A null text leaves its field empty.
ItemRow* item_row_new(const char* numId, const char* titleGbk, const char* priceGbk);
// Sets (a text) or clears (nullptr) the edited title or price, cut to its field as
// item_row_new cuts. The callers check the text first (package/listing_rules.h).
void item_row_set_edited_title(ItemRow* row, const char* titleGbk);
void item_row_set_edited_price(ItemRow* row, const char* price);
// Frees the record. Null is allowed.
void item_row_free(ItemRow* row);

// Length of the longest prefix of text[0..length) that ends at a GBK character
// boundary and holds at most maxBytes bytes.
size_t gbk_prefix_length(const char* text, size_t length, size_t maxBytes);

}  // namespace zuzi
