// The item address dialog: the user pastes item-page addresses, one a line, and the
// add button hands their item ids to the item loading worker; while the worker runs
// the same button stops it, and the dialog closes itself when the worker reports. The
// window is made once and kept; every opening starts from the reset state. Its
// controls are declared in item_address_dialog.ui.
#pragma once

#include <memory>

#include "gui/worker_dialog.h"

namespace Ui {
class ItemAddressDialog;
}

namespace zuzi {

class ItemAddressDialog : public WorkerDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 554;
  static constexpr int kHeight = 286;

  // starter receives the id list, which passes to the worker when it starts; empty:
  // the item loading worker.
  explicit ItemAddressDialog(QWidget* owner, Desktop& desktop = system_desktop(),
                             WorkerStarter starter = {});
  ~ItemAddressDialog() override;
  ItemAddressDialog(const ItemAddressDialog&) = delete;
  ItemAddressDialog& operator=(const ItemAddressDialog&) = delete;

  Ui::ItemAddressDialog* ui() const { return ui_.get(); }

  // Reset, focus in the address box, then the modal loop; returns when the dialog has
  // closed. A call while the dialog is showing only resets it.
  void open_modal();
  // loadState 0, ten empty lines, the button reads "添加到宝贝列表" and is enabled.
  void reset();
  // The add / stop button.
  void press_button();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void add_addresses();

  std::unique_ptr<Ui::ItemAddressDialog> ui_;
};

}  // namespace zuzi
