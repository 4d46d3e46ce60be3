#include "gui/qt_frontend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <cstdio>

#include "gui/main_window.h"
#include "gui/qt_gui_call.h"
#include "startup/shell.h"
#include "util/log.h"

namespace zuzi {
namespace {

std::mutex g_hookMutex;
QtFrontend::MessageBoxHook g_messageBoxHook;
QtFrontend::SaveDialogHook g_saveDialogHook;
QtFrontend::ShellHook g_shellHook;

template <class Hook>
Hook copy_hook(const Hook& hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  return hook;
}

QString qs(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QMessageBox::Icon icon_of(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kWarning:
      return QMessageBox::Warning;
    case MsgIcon::kError:
      return QMessageBox::Critical;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
    case MsgIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

// The file dialog's filter: "name (pattern)" unless the name already holds its pattern.
QString filter_text(std::string_view name, std::string_view pattern) {
  QString text = qs(name);
  if (!text.contains(QLatin1Char('(')) && !pattern.empty()) {
    text += QStringLiteral(" (") + qs(pattern) + QLatin1Char(')');
  }
  return text;
}

}  // namespace

void QtFrontend::set_message_box_hook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_messageBoxHook = std::move(hook);
}

void QtFrontend::set_save_dialog_hook(SaveDialogHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_saveDialogHook = std::move(hook);
}

void QtFrontend::set_shell_hook(ShellHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_shellHook = std::move(hook);
}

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

ItemRow* QtFrontend::item_row_at(int index) {
  return call_on_gui_thread(
      [&]() -> ItemRow* { return window_ ? window_->item_row_at(index) : nullptr; });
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
  return call_on_gui_thread([&] {
    if (MessageBoxHook hook = copy_hook(g_messageBoxHook)) return hook(request);
    QMessageBox box(icon_of(request.icon), qs(request.caption), qs(request.text),
                    QMessageBox::NoButton, owner_widget(request.owner));
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* ok = nullptr;
    switch (request.buttons) {
      case MsgButtons::kOk:
        ok = box.addButton(qs(request.labels.ok), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        break;
      case MsgButtons::kYesNo:
        yes = box.addButton(qs(request.labels.yes), QMessageBox::YesRole);
        no = box.addButton(qs(request.labels.no), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        break;
      case MsgButtons::kYesNoCancel:
        yes = box.addButton(qs(request.labels.yes), QMessageBox::YesRole);
        no = box.addButton(qs(request.labels.no), QMessageBox::NoRole);
        cancel = box.addButton(qs(request.labels.cancel), QMessageBox::RejectRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(cancel);
        break;
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == yes) return MsgAnswer::kYes;
    if (clicked != nullptr && clicked == no) return MsgAnswer::kNo;
    if (clicked != nullptr && clicked == ok) return MsgAnswer::kOk;
    if (request.buttons == MsgButtons::kOk) return MsgAnswer::kOk;
    if (request.buttons == MsgButtons::kYesNo) return MsgAnswer::kNo;
    return MsgAnswer::kCancel;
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
    if (SaveDialogHook hook = copy_hook(g_saveDialogHook)) return hook(request, &chosen);
    // Qt's own dialog on every desktop, so that it looks and reads the same everywhere
    // (and assistive technology finds the same controls).
    QFileDialog dialog(owner_widget(owner), qs(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qs(request.filter));
    dialog.setDefaultSuffix(qs(request.defaultExt));
    dialog.resize(640, 420);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    chosen = files.first().toStdString();
    return true;
  });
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

bool QtFrontend::open_url(const std::string& url) {
  if (ShellHook hook = copy_hook(g_shellHook)) return hook("open_url", url);
  return open_url_in_browser(url);
}

bool QtFrontend::show_in_file_manager(const std::string& path) {
  if (ShellHook hook = copy_hook(g_shellHook)) return hook("show_in_file_manager", path);
  // The desktop's file manager showing the file, else the folder opened.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return open_url_in_browser(folder);
}

}  // namespace zuzi
