// The dialogs of the package commands, which need nothing of the main window: the file
// dialog choosing a package, their message boxes, and "移动数据包…", a small dialog whose
// move runs on a thread of its own.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "core/frontend.h"
#include "gui/desktop.h"
#include "package/package_relocate.h"

namespace Ui {
class RelocateDialog;
}

namespace zuzi {

// Chooses a package file: an existing CSV, or (forSaving) the new place of one.
bool choose_package_file(Desktop& desktop, QWidget* owner, bool forSaving, std::string* path);

// A message box of the package commands, owned by the main window.
MsgAnswer package_box(const std::string& text, const char* caption, MsgIcon icon);

// While a package job runs the package is not touched: says so and returns true.
bool refused_while_job_runs();

// An import folder field's value (UTF-8, trimmed): none when empty; a value the
// importFolder rules refuse is said in a box, and false returned.
bool import_folder_of_field(const std::string& text, std::optional<ImportFolder>* out);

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

}  // namespace zuzi
