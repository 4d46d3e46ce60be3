// The item address dialog: the user pastes item-page addresses, one a line, and the
// add button hands their item ids to the item loading worker; while the worker runs
// the same button stops it, and the dialog closes itself when the worker reports. The
// window is made once and kept; every opening starts from the reset state. Its
// controls are declared in item_address_dialog.ui.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "util/ptr_list.h"

namespace Ui {
class ItemAddressDialog;
}

namespace zuzi {

class ItemAddressDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 554;
  static constexpr int kHeight = 286;

  explicit ItemAddressDialog(QWidget* owner);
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
  // The worker's 1025 (all loaded) or 1026 (stopped): the dialog closes.
  void worker_finished(int code);
  bool close_enabled() const { return closeEnabled_; }

  // Starts the item loading worker with the id list, whose ownership passes to it.
  // False when no thread could be started. Tests replace it.
  void set_worker_starter(std::function<bool(PtrList* ids)> starter) {
    starter_ = std::move(starter);
  }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void add_addresses();
  void end_modal_loop();

  std::unique_ptr<Ui::ItemAddressDialog> ui_;
  bool closeEnabled_ = true;
  std::function<bool(PtrList*)> starter_;
};

}  // namespace zuzi
