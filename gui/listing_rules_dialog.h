// The dialog "批量修改宝贝": the seller's listing rules (price multiply, add and decimals,
// title replacement pairs, prefix and suffix, the stock of every SKU) with a preview of
// one item's title and price before and after. OK saves the rules into the settings
// file the program read (listing_rules_save) and installs them; a failure says so in a
// box and leaves the dialog open with nothing changed. Its controls are declared in
// listing_rules_dialog.ui.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "package/listing_rules.h"

namespace Ui {
class ListingRulesDialog;
}

namespace zuzi {

// The item the preview shows: its marketplace title (GBK) and price, and its edits.
struct ListingPreviewItem {
  std::string titleGbk;
  std::string price;
  ListingEdits edits;
};

class ListingRulesDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;
  static constexpr int kHeight = 490;

  ListingRulesDialog(QWidget* owner, const ListingRules& rules,
                     std::optional<ListingPreviewItem> previewItem);
  ~ListingRulesDialog() override;
  ListingRulesDialog(const ListingRulesDialog&) = delete;
  ListingRulesDialog& operator=(const ListingRulesDialog&) = delete;

  Ui::ListingRulesDialog* ui() const { return ui_.get(); }

  // The controls set from rules.
  void set_rules(const ListingRules& rules);
  // The rules the controls hold; false with a message naming the rule when one is wrong
  // (a replacement with nothing to find).
  bool rules_of_controls(ListingRules* rules, std::string* error) const;
  // The rules saved by the last OK.
  const ListingRules& saved_rules() const { return saved_; }

 public slots:
  void accept() override;

 private:
  void update_preview();
  void add_pair(const QString& from, const QString& to);

  std::unique_ptr<Ui::ListingRulesDialog> ui_;
  std::optional<ListingPreviewItem> previewItem_;
  ListingRules saved_;
};

}  // namespace zuzi
