/*
 * Checks the dialog that edits the listing rules applied to items, from its controls to its live
 * preview and its save. The fixture gives each test a settings file in its own home folder and
 * resets the process-wide settings and rules around it. One test changes controls and reads the
 * preview, another saves and compares the file with the installed state, and the last makes saving
 * fail and expects nothing to have changed.
 */
#include "gui/listing_rules_dialog.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "gui/qt_frontend.h"
#include "package/listing_rules.h"
#include "support/qt/test_app.h"
#include "support/qt/test_desktop.h"
#include "support/scoped_home.h"
#include "ui_listing_rules_dialog.h"
#include "util/text.h"

namespace zuzi {
namespace {

const bool kQtApp = test::use_qt_test_app();

std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; on a parse error
// the test is marked failed and goes on with whatever rules holds.
ListingRules rules_of(const std::string& json) {
  ListingRules rules;
  std::string error;
  EXPECT_TRUE(listing_rules_parse(json, "r", "", &rules, &error)) << error;
  return rules;
}

// The dialog over a settings file of its own, read as the program read it; boxes are
// answered through the frontend.
class ListingRulesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_frontend(&fe_);
    desktop_.onMessageBox = [this](const MessageBoxRequest& r) {
      boxes_.push_back(r);
      return MsgAnswer::kOk;
    };
    write_file(settingsPath_, kSettings);
    // Installs defaults together with the path, which is the file the dialog will save to. The
    // rules in memory therefore start empty, although the file already has a listingRules entry.
    settings_install(default_settings(), settingsPath_);
    listing_rules_install(ListingRules());
  }
  void TearDown() override {
    // Frontend, settings and rules are global to the process, so they are put back here; otherwise
    // the next test would see a dead frontend or a path in a deleted folder.
    set_frontend(nullptr);
    settings_install(default_settings());
    listing_rules_install(ListingRules());
  }

  // The file already has a listingRules value, so a save has to replace it in place, not merely
  // append a key. The uneven layout shows whether the other text is left alone.
  const std::string kSettings =
      "{\n  \"account1\": \"shop\",\n  \"pictureConnections\": 3,\n"
      "  \"listingRules\": {\"quantity\": 1}\n}\n";
  ScopedHome home_;
  // Must stay below home_, whose file() supplies the path during construction.
  std::string settingsPath_ = home_.file("zuzi.json");
  test::TestDesktop desktop_;
  QtFrontend fe_{desktop_};
  std::vector<MessageBoxRequest> boxes_;
  // The title is held in GBK, while the controls and labels use Unicode, so the preview has to
  // convert it.
  const ListingPreviewItem item_{utf8_to_gbk("竹纤维洗碗布 不沾油抹布 10片装"), "19.90", {}};
};

TEST_F(ListingRulesDialogTest, ControlsShowTheRulesAndThePreviewFollowsThem) {
  ListingRulesDialog dialog(nullptr, rules_of(R"({"price": {"multiply": 1.15},
      "title": {"replace": [["洗碗布", "抹布"]], "prefix": "【包邮】"}})"),
                            item_);
  Ui::ListingRulesDialog* ui = dialog.ui();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "批量修改宝贝");
  EXPECT_EQ(dialog.size(), QSize(ListingRulesDialog::kWidth, ListingRulesDialog::kHeight));
  EXPECT_TRUE(ui->priceGroup->isChecked());
  EXPECT_DOUBLE_EQ(ui->multiplySpin->value(), 1.15);
  EXPECT_EQ(ui->decimalsSpin->value(), 2);
  ASSERT_EQ(ui->replaceTable->rowCount(), 1);
  EXPECT_EQ(ui->replaceTable->item(0, 1)->text().toStdString(), "抹布");
  EXPECT_FALSE(ui->quantityGroup->isChecked());
  EXPECT_EQ(text_of(ui->previewBeforeLabel), "修改前：竹纤维洗碗布 不沾油抹布 10片装    19.90");
  // 19.90 x 1.15 is 22.885, which rounds to 22.89 at two decimals.
  EXPECT_EQ(text_of(ui->previewAfterLabel),
            "修改后：【包邮】竹纤维抹布 不沾油抹布 10片装    22.89");

  struct Step {
    const char* name;
    std::function<void()> act;
    const char* after;
  };
  // The steps share one dialog and build on each other, so their order matters: each expected text
  // includes what earlier steps left in the controls.
  const std::vector<Step> steps = {
      {"one decimal, add 5",
       [&] {
         // 19.90 x 1.2 is 23.88, plus 5 is 28.88, which rounds to 28.9 at one decimal. The price
         // is still written with two places, as 28.90.
         ui->multiplySpin->setValue(1.2);
         ui->addSpin->setValue(5);
         ui->decimalsSpin->setValue(1);
       },
       "修改后：【包邮】竹纤维抹布 不沾油抹布 10片装    28.90"},
      {"price off, prefix gone",
       [&] {
         // Unchecking the group switches the price rule off whatever its spin boxes hold, so the
         // original 19.90 returns.
         ui->priceGroup->setChecked(false);
         ui->prefixEdit->clear();
       },
       "修改后：竹纤维抹布 不沾油抹布 10片装    19.90"},
      {"a second pair",
       [&] {
         // Pairs apply in turn, each to the result of the one before: pair 0 turns 洗碗布 into 抹布,
         // then pair 1 turns that and the 抹布 already in the title into 百洁布.
         ui->addPairButton->click();
         ui->replaceTable->item(1, 0)->setText("抹布");
         ui->replaceTable->item(1, 1)->setText("百洁布");
       },
       "修改后：竹纤维百洁布 不沾油百洁布 10片装    19.90"},
      {"a pair with nothing to find", [&] { ui->replaceTable->item(1, 0)->setText(""); },
       "修改后：批量修改宝贝 中的 \"title.replace[1][0]\" （查找的文字）不能为空"},
      // A title the rules make that the marketplace refuses is named.
      {"the whole title replaced by nothing",
       [&] {
         // The text to find is the title as pair 0 leaves it, not the original one. The prefix was
         // cleared earlier, so nothing remains of the title.
         ui->replaceTable->item(1, 0)->setText("竹纤维抹布 不沾油抹布 10片装");
         ui->replaceTable->item(1, 1)->setText("");
       },
       "修改后：    19.90（导入时会被拒绝：标题不能为空）"},
      {"a tab as the prefix",
       [&] {
         ui->replaceTable->item(1, 0)->setText("抹布");
         ui->replaceTable->item(1, 1)->setText("百洁布");
         ui->prefixEdit->setText("\t");
       },
       "修改后：\t竹纤维百洁布 不沾油百洁布 10片装    19.90（导入时会被拒绝：标题不能含控制字符，"
       "实为 含 U+0009）"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    // Read straight after the change with no event loop in between, so the preview has to be
    // updated within the controls' own signals.
    EXPECT_EQ(text_of(ui->previewAfterLabel), s.after);
  }
}

TEST_F(ListingRulesDialogTest, OkSavesTheRulesKeepingEveryOtherKey) {
  ListingRulesDialog dialog(nullptr, ListingRules(), item_);
  Ui::ListingRulesDialog* ui = dialog.ui();
  // open() returns at once, unlike exec(), so the test can go on to work the controls and click
  // OK.
  dialog.open();
  ui->priceGroup->setChecked(true);
  ui->multiplySpin->setValue(1.2);
  ui->addSpin->setValue(5);
  ui->decimalsSpin->setValue(1);
  ui->addPairButton->click();
  ui->replaceTable->item(0, 0)->setText("办公室");
  ui->replaceTable->item(0, 1)->setText("家用");
  // A row is skipped only when both cells are empty; a replacement without a text to find is an
  // error, as the last test shows.
  ui->addPairButton->click();  // left empty: no rule
  ui->suffixEdit->setText("现货");
  ui->quantityGroup->setChecked(true);
  ui->quantitySpin->setValue(50);
  ui->okButton->click();

  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const std::string expected =
      R"({"price":{"multiply":1.2,"add":5,"decimals":1},"title":{"replace":[["办公室","家用"]],)"
      R"("prefix":"","suffix":"现货"},"quantity":50})";
  // The whole file is compared, so spacing, key order and the other values must survive, with only
  // the old {"quantity": 1} replaced.
  EXPECT_EQ(read_file(settingsPath_),
            "{\n  \"account1\": \"shop\",\n  \"pictureConnections\": 3,\n"
            "  \"listingRules\": " +
                expected + "\n}\n");
  // The saved rules must agree in the file, the installed rules, the dialog's result and the
  // settings text, or later readers would work with different rules.
  EXPECT_EQ(listing_rules_to_json(listing_rules_installed()), expected);
  EXPECT_EQ(listing_rules_to_json(dialog.saved_rules()), expected);
  EXPECT_EQ(settings().listingRules, expected);
  EXPECT_EQ(settings_source(), settingsPath_);
}

TEST_F(ListingRulesDialogTest, WrongRulesAndFailedWritesSaySoAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Ui::ListingRulesDialog*)> act;
    const char* inMessage;
  };
  // The second case leaves a folder where the settings file was, so a case that needs the file has
  // to come before it.
  const std::vector<Case> cases = {
      {"nothing to find",
       [](Ui::ListingRulesDialog* ui) {
         ui->addPairButton->click();
         ui->replaceTable->item(0, 1)->setText("x");
       },
       "\"title.replace[0][0]\""},
      {"the settings file is a folder now",
       [this](Ui::ListingRulesDialog* ui) {
         // The file has to go first, since a folder cannot be created over it; writing the
         // settings to that path then fails.
         std::filesystem::remove(settingsPath_);
         std::filesystem::create_directories(settingsPath_);
         ui->quantityGroup->setChecked(true);
       },
       "保存设置失败，没有修改"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    // A new dialog for each case, so no control keeps a value from the one before; std::nullopt
    // opens it without an item to preview.
    ListingRulesDialog dialog(nullptr, ListingRules(), std::nullopt);
    dialog.open();
    c.act(dialog.ui());
    dialog.ui()->okButton->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "错误");
    EXPECT_NE(boxes_[0].text.find(c.inMessage), std::string::npos) << boxes_[0].text;
    // The dialog stays open after a failure, so the entered rules are still there to correct or
    // save again.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(listing_rules_installed().empty());
    // Neither the installed rules nor the settings may change when the write fails, so memory
    // never gets ahead of the file.
    EXPECT_EQ(settings().listingRules, "");
  }
}

}  // namespace
}  // namespace zuzi
