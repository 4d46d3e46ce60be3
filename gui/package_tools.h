// The "数据包" menu of the main window: checking a finished package ("检查数据包…") and
// moving it ("移动数据包…", a small dialog whose work runs on a thread of its own). The
// rules and messages are those of zuzi-cli check and relocate.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "gui/desktop.h"
#include "package/package_relocate.h"

class QAction;
class QMenu;

namespace Ui {
class RelocateDialog;
}

namespace zuzi {

class MainWindow;

// Adds the menu after the window's existing entries. Its entries are disabled while a
// package job runs.
void install_package_menu(MainWindow* window);

// The menu and its two entries, once installed.
QMenu* package_menu(MainWindow* window);
QAction* check_package_action(MainWindow* window);
QAction* relocate_package_action(MainWindow* window);

// "检查数据包…": asks for a CSV, checks it (for the importFolder setting when one is
// set), writes each finding and the summary to the activity log and says in a box
// whether the package is sound.
void check_package_command(MainWindow* window);

class RelocateDialog : public QDialog {
  Q_OBJECT

 public:
  RelocateDialog(QWidget* owner, Desktop& desktop);
  ~RelocateDialog() override;  // not while a move runs
  RelocateDialog(const RelocateDialog&) = delete;
  RelocateDialog& operator=(const RelocateDialog&) = delete;

  Ui::RelocateDialog* ui() const { return ui_.get(); }

  // The import folder field from the settings; the other fields as they were.
  void reset();
  // The move button: checks the fields, then moves on a worker thread with the
  // controls disabled; the end comes through moveFinished.
  void start_move();
  bool running() const { return running_; }
  void reject() override;  // refused while a move runs

 signals:
  void moveFinished(bool ok);

 private:
  void set_controls_enabled(bool enabled);
  void move_done(const RelocateResult& result);

  Desktop& desktop_;
  std::unique_ptr<Ui::RelocateDialog> ui_;
  bool running_ = false;
};

// "批量修改宝贝…": the listing rules dialog with the first selected item as its preview;
// the rules it saves are those the list shows and the package job applies.
void listing_rules_command(MainWindow* window);

// "移动数据包…": the dialog (made once, a child of the window), modal.
void relocate_package_command(MainWindow* window);

}  // namespace zuzi
