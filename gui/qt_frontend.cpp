/*
 * Takes the program's frontend calls from any thread to the main window, its dialogs and the
 * desktop services. Log lines and rows collect in two lists guarded by pendingMutex_, and
 * flush_pending hands them over in batches; other calls without an answer go through deferred_.
 * Calls with an answer block the worker until the GUI thread has run them. Most of these run the
 * waiting work first, so a worker sees the effect of what it sent earlier. The window and dialog
 * pointers are set on the GUI thread, where the posted calls also read them.
 */
#include "gui/qt_frontend.h"

#include <QCoreApplication>
#include <cstdio>

#include "gui/main_window.h"
#include "gui/qt_gui_call.h"
#include "gui/qt_text.h"
#include "gui/window_state.h"
#include "util/log.h"

namespace zuzi {
namespace {

// The file dialog's filter: "name (pattern)" unless the name already holds its pattern.
QString filter_text(std::string_view name, std::string_view pattern) {
  QString text = qs(name);
  if (!text.contains(QLatin1Char('(')) && !pattern.empty()) {
    // The name "CSV" with the pattern "*.csv" becomes "CSV (*.csv)"; an empty pattern leaves the
    // name alone.
    text += QStringLiteral(" (") + qs(pattern) + QLatin1Char(')');
  }
  return text;
}

}  // namespace

QtFrontend::~QtFrontend() {
  // Rows that never reached the window still belong to the frontend. No lock is taken, so no
  // worker may be adding rows by now.
  for (ItemRow* row : pendingRows_) item_row_free(row);
}

void QtFrontend::set_main_window(MainWindow* window) {
  run_on_gui_thread([&] { window_ = window; });
}

void QtFrontend::set_dialog(Owner owner, QWidget* dialog, std::function<void(int)> onNotify) {
  // Capturing by reference is sound because run_on_gui_thread returns only after the lambda has
  // run. A second registration for the same owner replaces the first.
  run_on_gui_thread([&] { dialogs_[owner] = Dialog{dialog, std::move(onNotify)}; });
}

QWidget* QtFrontend::owner_widget(Owner owner) const {
  if (owner == Owner::kNone) return nullptr;
  if (owner != Owner::kMainWindow) {
    auto it = dialogs_.find(owner);
    // A dialog that is hidden or already destroyed (the QPointer is then null) cannot own a box,
    // so the main window does; before that exists the result is null.
    if (it != dialogs_.end() && it->second.widget && it->second.widget->isVisible()) {
      return it->second.widget;
    }
  }
  return window_.data();
}

// ---- log, list, status ----------------------------------------------------------------
// Calls that answer nothing are posted from a worker, in order with everything else it
// sends, and gathered for a moment: the log lines, rows and changes of that moment go in
// together. A call that answers runs what waits first.

void QtFrontend::post(std::function<void()> call) {
  if (on_gui_thread()) {
    // Work already waiting goes first, or this call would overtake what workers sent before it.
    run_pending();
    call();
    return;
  }
  deferred_.post(std::move(call));
}

void QtFrontend::run_pending() {
  deferred_.run_now();
  // Lines logged on the GUI thread have no flush posted for them, so running the deferred calls
  // alone would leave them waiting.
  flush_pending();
}

void QtFrontend::flush_pending() {
  QStringList lines;
  std::vector<ItemRow*> rows;
  {
    // The flags are cleared under the same lock as the swap: a line added just afterwards sees
    // logPosted_ false and posts a new flush. Cleared later, that line could be left with none.
    // The window is updated after the lock is released, so workers can go on adding.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    lines.swap(pendingLog_);
    rows.swap(pendingRows_);
    logPosted_ = false;
    rowsPosted_ = false;
  }
  if (!lines.isEmpty()) {
    if (window_) {
      window_->log_lines(lines);
    } else {
      char time[9];
      // Read once, so the lines of a batch carry the time of the flush, not of their own calls.
      time_of_day_text(time, sizeof time);
      for (const QString& line : lines) {
        std::fprintf(stderr, "%s %s\n", time, line.toUtf8().constData());
      }
    }
  }
  if (!rows.empty()) {
    if (window_) {
      window_->add_item_rows(std::move(rows));
    } else {
      // With no window to take them, the rows are dropped and must be freed here.
      for (ItemRow* row : rows) item_row_free(row);
    }
  }
}

void QtFrontend::drain() {
  if (on_gui_thread()) {
    // on_gui_thread() is also true when there is no application, so the waiting work then runs on
    // the calling thread.
    run_pending();
  } else if (QCoreApplication::instance() != nullptr) {
    // Everything posted before has run once this returns.
    run_on_gui_thread([this] { run_pending(); });
  }
}

void QtFrontend::log_line(std::string_view textUtf8) {
  bool postFlush = false;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pendingLog_.push_back(qs(textUtf8));
    // Only the line that finds the flag unset posts a flush: three lines logged before it runs
    // cost one posted call.
    postFlush = !logPosted_;
    logPosted_ = true;
  }
  if (on_gui_thread()) {
    // Here the flag set above has no posted flush behind it; run_pending clears it again through
    // flush_pending.
    run_pending();
  } else if (postFlush) {
    deferred_.post([this] { flush_pending(); });
  }
}

void QtFrontend::add_item_row(ItemRow* row) {
  if (row == nullptr) return;
  bool postFlush = false;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // From here the frontend holds the row until a flush passes it on or the destructor frees it.
    pendingRows_.push_back(row);
    postFlush = !rowsPosted_;
    rowsPosted_ = true;
  }
  if (on_gui_thread()) {
    run_pending();
  } else if (postFlush) {
    deferred_.post([this] { flush_pending(); });
  }
}

bool QtFrontend::item_row_at(int index, ItemRow* copy) {
  // The row is copied on the GUI thread, while the list cannot change under it. An index with no
  // row, or no window, gives false and leaves *copy untouched.
  return call_on_gui_thread([&] {
    run_pending();
    const ItemRow* row = window_ ? window_->item_row_at(index) : nullptr;
    if (row == nullptr) return false;
    *copy = *row;
    return true;
  });
}

void QtFrontend::set_row_state(int index, ItemRowState state) {
  post([this, index, state] {
    if (window_) window_->set_row_state(index, state);
  });
}

std::vector<ItemRow> QtFrontend::item_rows() {
  // One GUI call copies the whole list, so the rows belong to the same moment; row_count()
  // followed by separate item_row_at() calls could see changes in between.
  return call_on_gui_thread([&] {
    run_pending();
    std::vector<ItemRow> rows;
    const int n = window_ ? window_->row_count() : 0;
    rows.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) rows.push_back(*window_->item_row_at(r));
    return rows;
  });
}

int QtFrontend::row_count() {
  return call_on_gui_thread([&] {
    run_pending();
    return window_ ? window_->row_count() : 0;
  });
}

void QtFrontend::update_item_count_text() {
  post([this] {
    if (window_) window_->update_item_count_text();
  });
}

void QtFrontend::set_status_part1(std::string_view textUtf8) {
  // Converted before posting: the view may no longer be valid when the call runs. The window is
  // tested inside the lambda because it may be gone by then.
  post([this, text = qs(textUtf8)] {
    if (window_) window_->set_status_part1(text);
  });
}

void QtFrontend::update_command_states() {
  post([this] {
    if (window_) window_->update_command_states();
  });
}

bool QtFrontend::is_checked(Option option) {
  // Without a window an option counts as checked.
  return call_on_gui_thread([&] { return window_ ? window_->is_checked(option) : true; });
}

// ---- questions ------------------------------------------------------------------------

MsgAnswer QtFrontend::message_box(Owner owner, std::string_view textUtf8,
                                  std::string_view captionUtf8, MsgButtons buttons, MsgIcon icon) {
  MessageBoxRequest request;
  request.owner = owner;
  request.text = std::string(textUtf8);
  request.caption = std::string(captionUtf8);
  request.buttons = buttons;
  request.icon = icon;
  return message_box_labelled(request);
}

MsgAnswer QtFrontend::message_box_labelled(const MessageBoxRequest& request) {
  return call_on_gui_thread([&] {
    // Lines and rows sent before the question are in the window before the box opens.
    run_pending();
    return desktop_.message_box(owner_widget(request.owner), request);
  });
}

bool QtFrontend::save_file_dialog(Owner owner, std::string_view titleUtf8,
                                  std::string_view filterName, std::string_view filterPattern,
                                  std::string_view defaultExt, std::string* path) {
  SaveDialogRequest request;
  request.owner = owner;
  request.title = std::string(titleUtf8);
  request.filter = filter_text(filterName, filterPattern).toStdString();
  request.defaultExt = std::string(defaultExt);
  std::string chosen;
  const bool confirmed = call_on_gui_thread([&] {
    run_pending();
    return desktop_.save_dialog(owner_widget(owner), request, &chosen);
  });
  // On a cancelled dialog *path keeps its old value. The comparison below is exact, so an
  // extension given as ".csv" would not be remembered.
  if (confirmed && path != nullptr) *path = chosen;
  // The package job's CSV: the package the move dialog offers next.
  if (confirmed && defaultExt == "csv") remember_package(chosen);
  return confirmed;
}

void QtFrontend::notify_dialog(Owner owner, int code) {
  run_on_gui_thread([&] {
    // The handler runs after the worker's earlier rows and lines have gone in. An owner without a
    // registered dialog is ignored.
    run_pending();
    auto it = dialogs_.find(owner);
    if (it != dialogs_.end() && it->second.onNotify) it->second.onNotify(code);
  });
}

// ---- shell ----------------------------------------------------------------------------

bool QtFrontend::open_url(const std::string& url) { return desktop_.open_url(url); }

}  // namespace zuzi
