#include "core/frontend.h"

#include <atomic>

#include "util/log.h"

namespace zuzi {
namespace {
std::atomic<Frontend*> g_frontend{nullptr};
}

Frontend* frontend() { return g_frontend.load(); }

void set_frontend(Frontend* f) {
  g_frontend.store(f);
  if (f != nullptr) {
    set_log_sink([f](std::string_view text) { f->log_line(text); });
  } else {
    set_log_sink({});
  }
}

}  // namespace zuzi
