// Descriptions come from the item-data service: extraction and rewriting must hold
// up against any bytes. The input is a description; every address found is mapped,
// alternately, to a saved path or to a failure, and both texts are rewritten.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "package/csv_writer.h"
#include "package/desc_images.h"
#include "util/hash_map.h"
#include "util/log.h"
#include "util/ptr_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuzi;
  static PtrList* all = [] {
    set_log_sink([](std::string_view) {});
    PtrList* l = ptr_list_new_default();
    ptr_list_append(l, strdup("all"));
    return l;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  PtrListOwner desc(ptr_list_new_default());
  PtrListOwner wireless(ptr_list_new_default());
  extract_description_images(text, desc.list);
  extract_wireless_images(text, wireless.list);

  HashMap* map = hash_map_new(str_hash, str_equal, 64, 0.75f);
  int n = 0;
  for (PtrList* list : {desc.list, wireless.list}) {
    for (int32_t i = 0; i < list->count; ++i) {
      const char* address = static_cast<const char*>(list->items[i]);
      if (hash_map_get(map, address)) continue;
      hash_map_put(map, strdup(address), strdup(n++ % 2 ? "" : "/out/pack/desc/x.jpg"));
    }
  }
  std::string a = rewrite_description(text, desc.list, map);
  std::string b = rewrite_wireless_desc(text, wireless.list, map);
  hash_map_free(map, 1);

  // The same bytes as the user-input fields of an item, cut in four.
  size_t q = size / 4;
  std::string c = custom_property_text(text.substr(0, q), text.substr(q, q), text.substr(2 * q, q),
                                       text.substr(3 * q), all);
  return static_cast<int>(a.size() + b.size() + c.size()) < 0;
}
