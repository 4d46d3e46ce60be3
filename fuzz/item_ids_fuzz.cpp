// Pasted text is anything the user copies: id extraction and the add checks must hold
// up against any bytes, and every id found must be a run of digits taken from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "intake/item_ids.h"
#include "util/ptr_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuzi;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  PtrList* ids = nullptr;
  std::string message;
  AddCheck check = check_item_addresses(text, &ids, &message);
  if ((check == AddCheck::kOk) != (ids != nullptr)) std::abort();
  if (ids != nullptr) {
    if (ids->count < 1 || ids->count > MAX_ITEMS_PER_ADD) std::abort();
    for (int32_t i = 0; i < ids->count; ++i) {
      const char* id = static_cast<const char*>(ptr_list_get(ids, i));
      if (id[0] == '\0' || id[std::strspn(id, "0123456789")] != '\0') std::abort();
      if (text.find(id) == std::string_view::npos) std::abort();
      for (int32_t k = 0; k < i; ++k) {
        if (std::strcmp(id, static_cast<const char*>(ptr_list_get(ids, k))) == 0) std::abort();
      }
    }
    ptr_list_free(ids, 1);
  }
  return 0;
}
