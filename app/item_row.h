// The record behind one row of the item list. Texts are GBK.
#pragma once

#include <cstdint>

#include "util/ptr_list.h"

namespace zuzi {

enum ItemRowState : int32_t { kRowIdle = 0, kRowDownloading = 1, kRowDone = 2 };

struct ItemRow {
  char numId[16];
  char title[61];
  char price[19];
  int32_t state;
  PtrList* mainPictures;
  PtrList* skuPictures;
  PtrList* descImages;
  PtrList* wirelessImages;
  PtrList* failedMainPictures;
  PtrList* failedSkuPictures;
  PtrList* failedDescImages;
  PtrList* failedWirelessImages;
};

}  // namespace zuzi
