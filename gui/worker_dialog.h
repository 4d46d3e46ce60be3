// What the item address dialog and the category dialog share: a fixed frame with the
// close box only, opened modally in the middle of the screen, not closable while the
// item loading worker it started runs, and the add button's three states.
#pragma once

#include <QDialog>
#include <functional>

#include "core/frontend.h"
#include "gui/desktop.h"
#include "util/ptr_list.h"

namespace zuzi {

class WorkerDialog : public QDialog {
  Q_OBJECT

 public:
  // The add button's states, kept in loadState: the worker reads it.
  enum class LoadState : int { kIdle = 0, kLoading = 1, kStopping = 2 };
  // Starts the item loading worker with the id list (whether the list passes to the
  // worker is the dialog's rule). False when no thread could be started.
  using WorkerStarter = std::function<bool(PtrList* ids)>;

  bool close_enabled() const { return closeEnabled_; }
  Desktop& desktop() const { return desktop_; }
  // The worker's 1025 (all loaded) or 1026 (stopped): the dialog closes.
  void worker_finished(int code);

  static LoadState load_state();
  static void set_load_state(LoadState state);

 public slots:
  void reject() override;

 protected:
  // starter empty: the item loading worker on a detached thread, reporting to who.
  WorkerDialog(QWidget* owner, Desktop& desktop, Owner who, WorkerStarter starter, int width,
               int height);

  // Centred, then the modal loop, unless the dialog is showing already.
  void run_modal_loop();
  // loadState becomes kLoading and the worker starts; when it cannot, loadState is
  // kIdle again, "启动工作线程失败" is shown and the program ends (false here only when
  // the desktop's end returns, as in tests).
  bool start_loading(PtrList* ids);
  void set_close_enabled(bool enabled) { closeEnabled_ = enabled; }
  // The add button pressed: idle, add runs; while the worker loads, the button greys
  // and the worker is asked to stop after the current item; while stopping, nothing.
  void add_or_stop(QWidget* addButton, const std::function<void()>& add);
  // Re-enables closing and leaves the modal loop.
  void end_modal_loop();
  // Runs when the user closes the dialog (not when the worker's report closes it).
  virtual void closing() {}
  // Runs whenever the modal loop ends.
  virtual void modal_loop_ending() {}

  void closeEvent(QCloseEvent* event) override;

 private:
  Desktop& desktop_;
  WorkerStarter starter_;
  bool closeEnabled_ = true;
};

}  // namespace zuzi
