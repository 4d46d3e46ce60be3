#include "gui/qt_frontend.h"

#include <cstdio>

#include "gui/main_window.h"
#include "gui/qt_gui_call.h"
#include "gui/qt_text.h"
#include "util/log.h"

namespace zuzi {
namespace {

// The file dialog's filter: "name (pattern)" unless the name already holds its pattern.
QString filter_text(std::string_view name, std::string_view pattern) {
  QString text = qs(name);
  if (!text.contains(QLatin1Char('(')) && !pattern.empty()) {
    text += QStringLiteral(" (") + qs(pattern) + QLatin1Char(')');
  }
  return text;
}

}  // namespace

void QtFrontend::set_main_window(MainWindow* window) {
  run_on_gui_thread([&] { window_ = window; });
}

void QtFrontend::set_dialog(Owner owner, QWidget* dialog, std::function<void(int)> onNotify) {
  run_on_gui_thread([&] { dialogs_[owner] = Dialog{dialog, std::move(onNotify)}; });
}

QWidget* QtFrontend::owner_widget(Owner owner) const {
  if (owner == Owner::kNone) return nullptr;
  if (owner != Owner::kMainWindow) {
    auto it = dialogs_.find(owner);
    if (it != dialogs_.end() && it->second.widget && it->second.widget->isVisible()) {
      return it->second.widget;
    }
  }
  return window_.data();
}

// ---- log, list, status ----------------------------------------------------------------

void QtFrontend::log_line(std::string_view textUtf8) {
  run_on_gui_thread([&] {
    if (window_) {
      window_->log_line(qs(textUtf8));
      return;
    }
    char time[9];
    time_of_day_text(time, sizeof time);
    std::fprintf(stderr, "%s %.*s\n", time, static_cast<int>(textUtf8.size()), textUtf8.data());
  });
}

void QtFrontend::add_item_row(ItemRow* row) {
  run_on_gui_thread([&] {
    if (window_) {
      window_->add_item_row(row);
    } else {
      item_row_free(row);
    }
  });
}

bool QtFrontend::item_row_at(int index, ItemRow* copy) {
  return call_on_gui_thread([&] {
    const ItemRow* row = window_ ? window_->item_row_at(index) : nullptr;
    if (row == nullptr) return false;
    *copy = *row;
    return true;
  });
}

void QtFrontend::set_row_state(int index, ItemRowState state) {
  run_on_gui_thread([&] {
    if (window_) window_->set_row_state(index, state);
  });
}

int QtFrontend::row_count() {
  return call_on_gui_thread([&] { return window_ ? window_->row_count() : 0; });
}

void QtFrontend::set_row_status_text(int index, std::string_view textUtf8) {
  run_on_gui_thread([&] {
    if (window_) window_->set_row_status_text(index, qs(textUtf8));
  });
}

void QtFrontend::ensure_row_visible(int index) {
  run_on_gui_thread([&] {
    if (window_) window_->ensure_row_visible(index);
  });
}

void QtFrontend::update_item_count_text() {
  run_on_gui_thread([&] {
    if (window_) window_->update_item_count_text();
  });
}

void QtFrontend::set_status_part1(std::string_view textUtf8) {
  run_on_gui_thread([&] {
    if (window_) window_->set_status_part1(qs(textUtf8));
  });
}

void QtFrontend::update_command_states() {
  run_on_gui_thread([&] {
    if (window_) window_->update_command_states();
  });
}

void QtFrontend::set_progress_range(int maximum) {
  run_on_gui_thread([&] {
    if (window_) window_->set_progress_range(maximum);
  });
}

void QtFrontend::set_progress_pos(int position) {
  run_on_gui_thread([&] {
    if (window_) window_->set_progress_pos(position);
  });
}

bool QtFrontend::is_checked(Option option) {
  return call_on_gui_thread([&] { return window_ ? window_->is_checked(option) : true; });
}

void QtFrontend::show_job_buttons(bool jobRunning) {
  run_on_gui_thread([&] {
    if (window_) window_->show_job_buttons(jobRunning);
  });
}

void QtFrontend::set_pause_button_text(std::string_view textUtf8) {
  run_on_gui_thread([&] {
    if (window_) window_->set_pause_button_text(qs(textUtf8));
  });
}

void QtFrontend::enable_pause_stop(bool enabled) {
  run_on_gui_thread([&] {
    if (window_) window_->enable_pause_stop(enabled);
  });
}

void QtFrontend::enable_close(bool enabled) {
  run_on_gui_thread([&] {
    if (window_) window_->enable_close(enabled);
  });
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
  return call_on_gui_thread(
      [&] { return desktop_.message_box(owner_widget(request.owner), request); });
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
  const bool confirmed = call_on_gui_thread(
      [&] { return desktop_.save_dialog(owner_widget(owner), request, &chosen); });
  if (confirmed && path != nullptr) *path = chosen;
  return confirmed;
}

void QtFrontend::notify_dialog(Owner owner, int code) {
  run_on_gui_thread([&] {
    auto it = dialogs_.find(owner);
    if (it != dialogs_.end() && it->second.onNotify) it->second.onNotify(code);
  });
}

// ---- shell ----------------------------------------------------------------------------

bool QtFrontend::open_url(const std::string& url) { return desktop_.open_url(url); }

bool QtFrontend::show_in_file_manager(const std::string& path) {
  return desktop_.show_in_file_manager(path);
}

}  // namespace zuzi
