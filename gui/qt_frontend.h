// The Frontend of the desktop program. A call from a worker runs on the GUI thread: one
// that answers while the worker waits for it, one that only tells (log lines, rows, row
// states, status texts) gathered with the others of that moment (DeferredCalls); a call
// on the GUI thread runs directly, after what waits. Message boxes
// are owned by the window the caller names; the 1025/1026 notifications go to the
// dialog that started the item loading worker.
// The boxes, the save dialog and the shell services are the Desktop's given at
// construction.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "gui/deferred_calls.h"
#include "gui/desktop.h"
#include "gui/main_window.h"

namespace zuzi {

class QtFrontend : public Frontend {
 public:
  explicit QtFrontend(Desktop& desktop = system_desktop())
      : desktop_(desktop), context_(new QObject), deferred_(context_.get()) {}
  ~QtFrontend() override;
  QtFrontend(const QtFrontend&) = delete;
  QtFrontend& operator=(const QtFrontend&) = delete;

  // The main window once it exists; until then boxes have no owner and log lines go
  // to standard error.
  void set_main_window(MainWindow* window);
  MainWindow* main_window() const { return window_; }
  // The window that owns the boxes of a dialog, and receives its notifications.
  void set_dialog(Owner owner, QWidget* dialog, std::function<void(int code)> onNotify);

  // A box with labels of the caller's choosing (the desktop shortcut offer).
  MsgAnswer message_box_labelled(const MessageBoxRequest& request);

  // --- Frontend ---
  void log_line(std::string_view textUtf8) override;
  void add_item_row(ItemRow* row) override;
  bool item_row_at(int index, ItemRow* copy) override;
  int row_count() override;
  std::vector<ItemRow> item_rows() override;
  void set_row_state(int index, ItemRowState state) override;
  void drain() override;
  void update_item_count_text() override;
  void set_status_part1(std::string_view textUtf8) override;
  void update_command_states() override;
  bool is_checked(Option option) override;
  MsgAnswer message_box(Owner owner, std::string_view textUtf8, std::string_view captionUtf8,
                        MsgButtons buttons, MsgIcon icon) override;
  bool save_file_dialog(Owner owner, std::string_view titleUtf8, std::string_view filterName,
                        std::string_view filterPattern, std::string_view defaultExt,
                        std::string* path) override;
  void notify_dialog(Owner owner, int code) override;
  bool open_url(const std::string& url) override;

 private:
  QWidget* owner_widget(Owner owner) const;
  // Runs call on the GUI thread: at once there, else posted after what came before.
  void post(std::function<void()> call);
  // On the GUI thread: runs what was posted and puts the log lines and rows that have
  // arrived into the window.
  void run_pending();
  // Puts the log lines and rows that have arrived into the window (or standard error).
  void flush_pending();

  Desktop& desktop_;
  // Posted calls go to this object: a frontend that goes away takes its calls with it.
  std::unique_ptr<QObject> context_;
  // What workers post: gathered, so that a busy worker does not repaint the window for
  // every line and row.
  DeferredCalls deferred_;
  QPointer<MainWindow> window_;
  std::mutex pendingMutex_;
  QStringList pendingLog_;
  std::vector<ItemRow*> pendingRows_;
  bool logPosted_ = false;
  bool rowsPosted_ = false;
  struct Dialog {
    QPointer<QWidget> widget;
    std::function<void(int)> onNotify;
  };
  std::map<Owner, Dialog> dialogs_;
};

}  // namespace zuzi
