/*
 * Runs a modal dialog around a background worker, tying the add button, the close box and the
 * worker's final report together. Starting the worker locks closing; a second press of the button
 * merely stores the stopping state, and the dialog stays up until the worker's report ends the
 * modal loop. The load state lies outside the dialog and is read and written atomically, while the
 * close lock belongs to each dialog.
 */
#include "gui/worker_dialog.h"

#include <QCloseEvent>
#include <thread>

#include "core/job_state.h"
#include "gui/look.h"
#include "items/item_loading_worker.h"

namespace zuzi {

WorkerDialog::WorkerDialog(QWidget* owner, Desktop& desktop, Owner who, WorkerStarter starter,
                           int width, int height)
    : QDialog(owner), desktop_(desktop), starter_(std::move(starter)) {
  if (!starter_) {
    starter_ = [who](PtrList* ids) {
      std::thread worker;
      if (!start_item_loading_worker(ids, who, &worker)) return false;
      // A std::thread destroyed while still joinable ends the program, so the handle must let go
      // here.
      worker.detach();
      return true;
    };
  }
  setFont(shared_font());
  // Title bar with the close box only; a fixed frame.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setFixedSize(width, height);
}

WorkerDialog::LoadState WorkerDialog::load_state() {
  return static_cast<LoadState>(loadState.load());
}

void WorkerDialog::set_load_state(LoadState state) { loadState.store(static_cast<int>(state)); }

void WorkerDialog::run_modal_loop() {
  if (isVisible()) return;
  center_on_screen(this);
  exec();
}

bool WorkerDialog::start_loading(PtrList* ids) {
  // Running from now on, so that a second press stops rather than adds again, even
  // before the worker has begun.
  set_load_state(LoadState::kLoading);
  if (!starter_(ids)) {
    set_load_state(LoadState::kIdle);
    worker_start_failed(desktop_);
    return false;
  }
  // Not closable while the worker runs.
  closeEnabled_ = false;
  return true;
}

void WorkerDialog::add_or_stop(QWidget* addButton, const std::function<void()>& add) {
  switch (load_state()) {
    case LoadState::kIdle:
      add();
      break;
    case LoadState::kLoading:
      addButton->setEnabled(false);
      set_load_state(LoadState::kStopping);
      break;
    case LoadState::kStopping:
      break;
  }
}

void WorkerDialog::worker_finished(int code) {
  if (code != kNotifyLoadDone && code != kNotifyLoadStopped) return;
  end_modal_loop();
}

void WorkerDialog::end_modal_loop() {
  modal_loop_ending();
  closeEnabled_ = true;
  // done() is called rather than reject(), which would come back into this method.
  if (isVisible()) done(QDialog::Rejected);
}

void WorkerDialog::reject() {
  if (!closeEnabled_) return;
  closing();
  end_modal_loop();
}

void WorkerDialog::closeEvent(QCloseEvent* event) {
  // The event is ignored so that Qt does not close the window itself; reject() decides, as it does
  // for Escape.
  event->ignore();
  reject();
}

}  // namespace zuzi
