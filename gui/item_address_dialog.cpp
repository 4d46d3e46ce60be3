/*
 * Reads pasted addresses, has them checked into an id list and gives that list to the worker
 * start. The one button goes through the base class's add-or-stop step, which is handed the adding
 * as a callback. Opening resets the controls before the modal loop, so text from the last use is
 * gone.
 */
#include "gui/item_address_dialog.h"

#include <QEvent>
#include <string>

#include "core/frontend.h"
#include "intake/item_ids.h"
#include "ui_item_address_dialog.h"

namespace zuzi {
namespace {

void show_box(Owner owner, const std::string& text, MsgIcon icon) {
  // Does nothing when no frontend is installed.
  if (Frontend* fe = frontend()) fe->message_box(owner, text, "提示", MsgButtons::kOk, icon);
}

}  // namespace

ItemAddressDialog::ItemAddressDialog(QWidget* owner, Desktop& desktop, WorkerStarter starter)
    : WorkerDialog(owner, desktop, Owner::kItemDialog, std::move(starter), kWidth, kHeight),
      ui_(new Ui::ItemAddressDialog) {
  ui_->setupUi(this);
  connect(ui_->addButton, &QPushButton::clicked, this, [this] { press_button(); });
  reset();
}

ItemAddressDialog::~ItemAddressDialog() = default;

void ItemAddressDialog::reset() {
  set_load_state(LoadState::kIdle);
  ui_->addressEdit->setPlainText(QString(10, QLatin1Char('\n')));
  ui_->addButton->setText(QStringLiteral("添加到宝贝列表"));
  ui_->addButton->setEnabled(true);
}

void ItemAddressDialog::open_modal() {
  reset();
  ui_->addressEdit->setFocus();
  run_modal_loop();
}

void ItemAddressDialog::press_button() {
  add_or_stop(ui_->addButton, [this] { add_addresses(); });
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
      // The focus returns to the box because the user has to enter something else.
      ui_->addressEdit->setFocus();
      return;
    case AddCheck::kTooMany:
      show_box(Owner::kItemDialog, message, MsgIcon::kWarning);
      return;
    // Ends the attempt without a box; the button keeps its add label.
    case AddCheck::kPatternError:
      return;
    case AddCheck::kOk:
      break;
  }
  if (!start_loading(ids)) {
    // A failed start leaves the list with this dialog, so it is freed here; after a successful
    // start it must not be touched.
    ptr_list_free(ids, 1);
    return;
  }
  ui_->addButton->setText(QStringLiteral("停止"));
}

void ItemAddressDialog::changeEvent(QEvent* event) {
  // Qt sends this event on losing activation too, hence the second test.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    ui_->addressEdit->setFocus();
  }
  QDialog::changeEvent(event);
}

}  // namespace zuzi
