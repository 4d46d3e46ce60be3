/*
 * Holds the process-wide frontend pointer and ties the log sink to it, so log lines go to
 * whichever frontend is installed.
 */
#include "core/frontend.h"

#include <atomic>

#include "util/log.h"

namespace zuzi {
namespace {
std::atomic<Frontend*> g_frontend{nullptr};
}

Frontend* frontend() { return g_frontend.load(); }

std::vector<ItemRow> Frontend::item_rows() {
  std::vector<ItemRow> rows;
  const int n = row_count();
  rows.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (int r = 0; r < n; ++r) {
    ItemRow row;
    if (item_row_at(r, &row)) rows.push_back(row);
  }
  return rows;
}

void set_frontend(Frontend* f) {
  g_frontend.store(f);
  if (f != nullptr) {
    // The sink captures the bare pointer, so f has to be uninstalled before it is destroyed.
    set_log_sink([f](std::string_view text) { f->log_line(text); });
  } else {
    set_log_sink({});
  }
}

}  // namespace zuzi
