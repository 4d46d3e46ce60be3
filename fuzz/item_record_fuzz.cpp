// Item answers come from a web service: the mapping must hold up against any bytes.
// The input is an answer body; item answers are stored in a scratch cache and listed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"
#include "fuzz_input.h"
#include "items/cache_store.h"
#include "items/item_record.h"
#include "util/log.h"

namespace {

class ListOnlyFrontend : public zuzi::NullFrontend {
 public:
  zuzi::MsgAnswer message_box(zuzi::Owner, std::string_view, std::string_view, zuzi::MsgButtons,
                              zuzi::MsgIcon) override {
    std::abort();  // only a failed insertion shows one, and that must not happen here
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    static ListOnlyFrontend frontend;
    zuzi::set_frontend(&frontend);
    static char folder[] = "/tmp/zuzi-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] {
      zuzi::cache_close();
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    if (zuzi::cache_open(folder, nullptr) != zuzi::CacheOpenStatus::kOpened) std::abort();
    // Scratch data: no synchronous writes.
    sqlite3_exec(zuzi::cacheDb, "pragma synchronous=off; pragma journal_mode=memory", nullptr,
                 nullptr, nullptr);
    return true;
  }();
  (void)ready;
  zuzi::fuzz::Text body(data, size);
  zuzi::ItemAnswer answer = zuzi::process_item_answer(body.get(), body.size(), "1");
  if (answer.kind == zuzi::ItemAnswerKind::kItem) {
    sqlite3_exec(zuzi::cacheDb, "delete from cache", nullptr, nullptr, nullptr);
  }
  return 0;
}
