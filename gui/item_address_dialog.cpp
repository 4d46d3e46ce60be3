#include "gui/item_address_dialog.h"

#include <QCloseEvent>
#include <QEvent>
#include <string>
#include <thread>

#include "core/frontend.h"
#include "core/job_state.h"
#include "gui/main_window.h"
#include "intake/item_ids.h"
#include "items/item_loading_worker.h"
#include "ui_item_address_dialog.h"

namespace zuzi {
namespace {

bool start_worker_thread(PtrList* ids) {
  std::thread worker;
  if (!start_item_loading_worker(ids, Owner::kItemDialog, &worker)) return false;
  worker.detach();
  return true;
}

void show_box(Owner owner, const std::string& text, MsgIcon icon) {
  if (Frontend* fe = frontend()) fe->message_box(owner, text, "提示", MsgButtons::kOk, icon);
}

}  // namespace

ItemAddressDialog::ItemAddressDialog(QWidget* owner)
    : QDialog(owner), ui_(new Ui::ItemAddressDialog), starter_(start_worker_thread) {
  ui_->setupUi(this);
  setFont(shared_font());
  // Title bar with the close box only; a fixed frame.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setFixedSize(kWidth, kHeight);
  connect(ui_->addButton, &QPushButton::clicked, this, [this] { press_button(); });
  reset();
}

ItemAddressDialog::~ItemAddressDialog() = default;

void ItemAddressDialog::reset() {
  loadState.store(0);
  ui_->addressEdit->setPlainText(QString(10, QLatin1Char('\n')));
  ui_->addButton->setText(QStringLiteral("添加到宝贝列表"));
  ui_->addButton->setEnabled(true);
}

void ItemAddressDialog::open_modal() {
  reset();
  ui_->addressEdit->setFocus();
  if (isVisible()) return;
  center_on_screen(this);
  exec();
}

void ItemAddressDialog::press_button() {
  switch (loadState.load()) {
    case 0:
      add_addresses();
      break;
    case 1:
      ui_->addButton->setEnabled(false);
      loadState.store(2);
      break;
    default:
      break;
  }
}

void ItemAddressDialog::add_addresses() {
  // The whole text of the box is read, so that up to 1000 addresses can be pasted.
  const std::string text = ui_->addressEdit->toPlainText().toStdString();
  PtrList* ids = nullptr;
  std::string message;
  switch (check_item_addresses(text, &ids, &message)) {
    case AddCheck::kEmpty:
    case AddCheck::kNoAddress:
      show_box(Owner::kItemDialog, message, MsgIcon::kWarning);
      ui_->addressEdit->setFocus();
      return;
    case AddCheck::kTooMany:
      show_box(Owner::kItemDialog, message, MsgIcon::kWarning);
      return;
    case AddCheck::kPatternError:
      return;
    case AddCheck::kOk:
      break;
  }
  // Running from now on, so that a second press stops rather than adds again, even
  // before the worker has begun.
  loadState.store(1);
  if (!starter_(ids)) {
    ptr_list_free(ids, 1);
    gui_worker_start_failed();
    return;
  }
  // Not closable while the worker runs.
  closeEnabled_ = false;
  ui_->addButton->setText(QStringLiteral("停止"));
}

void ItemAddressDialog::worker_finished(int code) {
  if (code != kNotifyLoadDone && code != kNotifyLoadStopped) return;
  end_modal_loop();
}

void ItemAddressDialog::end_modal_loop() {
  closeEnabled_ = true;
  if (isVisible()) done(QDialog::Rejected);
}

void ItemAddressDialog::reject() {
  if (!closeEnabled_) return;
  end_modal_loop();
}

void ItemAddressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

void ItemAddressDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    ui_->addressEdit->setFocus();
  }
  QDialog::changeEvent(event);
}

}  // namespace zuzi
