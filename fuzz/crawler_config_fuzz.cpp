// The crawler configuration comes from the configuration service: the split into its
// 22 fields and every question asked of it must hold up against any bytes. The input
// is an answer (as converted to GBK).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "intake/crawler_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuzi;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const CrawlerConfig config = parse_crawler_config(answer);
  if (config.fieldCount < 1 || config.fieldCount > CRAWLER_CONFIG_FIELDS) std::abort();
  size_t total = 0;
  for (int n = 0; n <= CRAWLER_CONFIG_FIELDS + 1; ++n) {
    const std::string* field = config.field(n);
    if ((field != nullptr) != (n >= 1 && n <= config.fieldCount)) std::abort();
    if (field == nullptr) continue;
    // Every field is a piece of the answer, without separators or zero bytes.
    if (field->find('~') != std::string::npos || field->find('\0') != std::string::npos ||
        answer.find(*field) == std::string_view::npos)
      std::abort();
    total += field->size();
    for (bool tmall : {false, true}) (void)config.pick(n, tmall);
  }
  if (total > answer.size()) std::abort();
  (void)config.loaded();
  (void)config.login_option_visible();
  return 0;
}
