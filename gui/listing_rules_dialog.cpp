/*
 * Moves listing rules between a ListingRules value and the dialog's controls, and shows their
 * effect on one item. set_rules fills the controls; rules_of_controls turns them back into rules
 * by writing JSON and parsing it, which is where they are checked. The preview and OK both read
 * the rules that way, so with an item to show, a rule that the parser refuses shows its message in
 * the preview before OK is clicked. After construction, saved_ changes only once a save has
 * succeeded.
 */
#include "gui/listing_rules_dialog.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTableWidgetItem>

#include "core/frontend.h"
#include "gui/look.h"
#include "package/item_rules.h"
#include "ui_listing_rules_dialog.h"
#include "util/text.h"

namespace zuzi {
namespace {

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

void error_box(QWidget* dialog, const std::string& textUtf8) {
  if (Frontend* fe = frontend()) {
    fe->message_box(Owner::kMainWindow, textUtf8, "错误", MsgButtons::kOk, MsgIcon::kError);
  } else {
    QMessageBox::critical(dialog, QStringLiteral("错误"), qs(textUtf8));
  }
}

// "title  price" of one item as the package would show it (GBK title).
std::string title_and_price(const std::string& titleGbk, const std::string& price) {
  return gbk_to_utf8(titleGbk) + "    " + price;
}

// The item rules that a title and price made by the rules break, as "（导入时会被拒绝：
// rule；rule）"; empty when they break none. A price of 0 is only a note.
std::string rule_breaks_text(const std::string& titleGbk, const std::string& price) {
  // The title check is given UTF-8, so the GBK title is converted first; title breaks come before
  // price breaks in the text.
  std::vector<RuleBreak> breaks = title_rule_breaks(gbk_to_utf8(titleGbk));
  for (RuleBreak& b : price_rule_breaks(price)) breaks.push_back(std::move(b));
  std::string refused;
  std::string notes;
  // One pass sorts the breaks into two lists by the rule's note flag, keeping their order, so a
  // refusal and a note can show side by side.
  for (const RuleBreak& b : breaks) {
    std::string& list = b.rule->note ? notes : refused;
    list += (list.empty() ? "" : "；") + rule_break_text(b);
  }
  std::string text;
  if (!refused.empty()) text += "（导入时会被拒绝：" + refused + "）";
  if (!notes.empty()) text += "（提示：" + notes + "）";
  return text;
}

}  // namespace

ListingRulesDialog::ListingRulesDialog(QWidget* owner, const ListingRules& rules,
                                       std::optional<ListingPreviewItem> previewItem)
    : QDialog(owner),
      ui_(new Ui::ListingRulesDialog),
      previewItem_(std::move(previewItem)),
      saved_(rules) {
  ui_->setupUi(this);
  setFont(shared_font());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  setFixedSize(kWidth, kHeight);
  ui_->replaceTable->setHorizontalHeaderLabels({QStringLiteral("查找"), QStringLiteral("替换为")});
  ui_->replaceTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  ui_->replaceTable->verticalHeader()->setDefaultSectionSize(19);
  // Filled before the signals are connected, so that the first values do not each run the preview.
  set_rules(rules);

  connect(ui_->okButton, &QPushButton::clicked, this, &ListingRulesDialog::accept);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &ListingRulesDialog::reject);
  connect(ui_->addPairButton, &QPushButton::clicked, this, [this] {
    // add_pair puts items into both cells; without them currentItem would be null and there would
    // be nothing to edit.
    add_pair(QString(), QString());
    ui_->replaceTable->setCurrentCell(ui_->replaceTable->rowCount() - 1, 0);
    ui_->replaceTable->editItem(ui_->replaceTable->currentItem());
  });
  connect(ui_->removePairButton, &QPushButton::clicked, this, [this] {
    const int row = ui_->replaceTable->currentRow();
    // currentRow is -1 when no cell is current. Removing a row does not emit itemChanged, so the
    // preview is refreshed by hand.
    if (row >= 0) ui_->replaceTable->removeRow(row);
    update_preview();
  });
  auto changed = [this] { update_preview(); };
  connect(ui_->priceGroup, &QGroupBox::toggled, this, changed);
  connect(ui_->quantityGroup, &QGroupBox::toggled, this, changed);
  connect(ui_->multiplySpin, &QDoubleSpinBox::valueChanged, this, changed);
  connect(ui_->addSpin, &QDoubleSpinBox::valueChanged, this, changed);
  connect(ui_->decimalsSpin, &QSpinBox::valueChanged, this, changed);
  connect(ui_->quantitySpin, &QSpinBox::valueChanged, this, changed);
  connect(ui_->prefixEdit, &QLineEdit::textChanged, this, changed);
  connect(ui_->suffixEdit, &QLineEdit::textChanged, this, changed);
  connect(ui_->replaceTable, &QTableWidget::itemChanged, this, changed);
  update_preview();
}

// Defined here, where Ui::ListingRulesDialog is complete: the header only declares it, and
// unique_ptr needs the full type to delete it.
ListingRulesDialog::~ListingRulesDialog() = default;

void ListingRulesDialog::add_pair(const QString& from, const QString& to) {
  const int row = ui_->replaceTable->rowCount();
  ui_->replaceTable->insertRow(row);
  ui_->replaceTable->setItem(row, 0, new QTableWidgetItem(from));
  ui_->replaceTable->setItem(row, 1, new QTableWidgetItem(to));
}

void ListingRulesDialog::set_rules(const ListingRules& rules) {
  // Keeps itemChanged from running the preview for every cell added; the call at the end covers
  // the whole table. The other controls still emit their signals.
  const QSignalBlocker blockTable(ui_->replaceTable);
  ui_->priceGroup->setChecked(rules.hasPrice);
  // The box rounds to its decimals and clamps to its range, so rules_of_controls reads back the
  // box's value, which may differ from the rule's.
  ui_->multiplySpin->setValue(QString::fromStdString(rule_number_text(rules.multiply)).toDouble());
  ui_->addSpin->setValue(QString::fromStdString(rule_number_text(rules.add)).toDouble());
  ui_->decimalsSpin->setValue(rules.decimals);
  // Old pairs go first, so calling this again replaces the list rather than adding to it.
  ui_->replaceTable->setRowCount(0);
  for (const auto& [from, to] : rules.replace) add_pair(qs(from), qs(to));
  ui_->prefixEdit->setText(qs(rules.prefix));
  ui_->suffixEdit->setText(qs(rules.suffix));
  ui_->quantityGroup->setChecked(rules.hasQuantity);
  ui_->quantitySpin->setValue(static_cast<int>(rules.quantity));
  update_preview();
}

bool ListingRulesDialog::rules_of_controls(ListingRules* rules, std::string* error) const {
  // The controls as a rules object, read and checked as a rules file is.
  QJsonObject root;
  // An unchecked group leaves its key out altogether, whatever numbers its boxes still hold.
  if (ui_->priceGroup->isChecked()) {
    root.insert("price", QJsonObject{{"multiply", ui_->multiplySpin->value()},
                                     {"add", ui_->addSpin->value()},
                                     {"decimals", ui_->decimalsSpin->value()}});
  }
  QJsonArray pairs;
  for (int row = 0; row < ui_->replaceTable->rowCount(); ++row) {
    const QTableWidgetItem* from = ui_->replaceTable->item(row, 0);
    const QTableWidgetItem* to = ui_->replaceTable->item(row, 1);
    const QString fromText = from != nullptr ? from->text() : QString();
    const QString toText = to != nullptr ? to->text() : QString();
    // A row left wholly empty is no rule.
    if (fromText.isEmpty() && toText.isEmpty()) continue;
    // A half-filled row goes in: x with an empty replacement becomes ["x",""], while ["","x"] is
    // left for the parser to refuse.
    pairs.append(QJsonArray{fromText, toText});
  }
  root.insert("title", QJsonObject{{"replace", pairs},
                                   {"prefix", ui_->prefixEdit->text()},
                                   {"suffix", ui_->suffixEdit->text()}});
  if (ui_->quantityGroup->isChecked()) root.insert("quantity", ui_->quantitySpin->value());
  // Kept in a local because the string_view below only points into it.
  const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
  return listing_rules_parse(std::string_view(json.constData(), static_cast<size_t>(json.size())),
                             "批量修改宝贝", "", rules, error);
}

void ListingRulesDialog::update_preview() {
  // Without an item the rules are not read here, so a wrong one is first reported by OK.
  if (!previewItem_) {
    ui_->previewBeforeLabel->setText(QStringLiteral("修改前：（没有选中的宝贝）"));
    ui_->previewAfterLabel->setText(QStringLiteral("修改后："));
    return;
  }
  ui_->previewBeforeLabel->setText(
      qs("修改前：" + title_and_price(previewItem_->titleGbk, previewItem_->price)));
  ListingRules rules;
  std::string error;
  if (!rules_of_controls(&rules, &error)) {
    ui_->previewAfterLabel->setText(qs("修改后：" + error));
    return;
  }
  // Starts from the item's own title and price each time, so successive changes in the controls do
  // not add up.
  const ListingOutcome after =
      listing_apply(rules, ListingFields{previewItem_->titleGbk, previewItem_->price, "", ""},
                    previewItem_->edits);
  ui_->previewAfterLabel->setText(qs("修改后：" +
                                     title_and_price(after.fields.title, after.fields.price) +
                                     rule_breaks_text(after.fields.title, after.fields.price)));
}

void ListingRulesDialog::accept() {
  ListingRules rules;
  std::string error;
  // Returning before QDialog::accept keeps the dialog open with the seller's input.
  if (!rules_of_controls(&rules, &error)) {
    error_box(this, error);
    return;
  }
  if (!listing_rules_save(rules, nullptr, &error)) {
    error_box(this, "保存设置失败，没有修改：" + error);
    return;
  }
  // Set before QDialog::accept, which closes the dialog and emits accepted, so whoever reacts can
  // already read the new saved_rules().
  saved_ = rules;
  QDialog::accept();
}

}  // namespace zuzi
