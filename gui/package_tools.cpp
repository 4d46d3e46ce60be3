/*
 * Builds the package menu of the main window and carries out its entries. The menu and two of its
 * actions are looked up by object name among the window's children, so no pointer is stored here
 * and the names set at installation must match those searched for. A triggered entry is queued to
 * the window and then runs its command, which starts by asking refused_while_job_runs. The check
 * command logs its result before showing a box; the other two commands run modal dialogs.
 */
#include "gui/package_tools.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <optional>

#include "core/frontend.h"
#include "core/import_folder.h"
#include "core/job_state.h"
#include "core/settings.h"
#include "gui/item_list_model.h"
#include "gui/listing_rules_dialog.h"
#include "gui/main_window.h"
#include "gui/package_dialogs.h"
#include "gui/qt_text.h"
#include "package/package_check.h"
#include "ui_main_window.h"
#include "ui_relocate_dialog.h"
#include "util/log.h"

namespace zuzi {

QMenu* package_menu(MainWindow* window) {
  return window->findChild<QMenu*>(QStringLiteral("packageMenu"));
}

QAction* check_package_action(MainWindow* window) {
  return window->findChild<QAction*>(QStringLiteral("checkPackageAction"));
}

QAction* relocate_package_action(MainWindow* window) {
  return window->findChild<QAction*>(QStringLiteral("relocatePackageAction"));
}

void install_package_menu(MainWindow* window) {
  // A second call finds the menu by its name and adds nothing.
  if (package_menu(window) != nullptr) return;
  auto* menu = new QMenu(qs("数据包"), window);
  menu->setObjectName(QStringLiteral("packageMenu"));
  QAction* check = menu->addAction(qs("检查数据包…"));
  check->setObjectName(QStringLiteral("checkPackageAction"));
  QAction* relocate = menu->addAction(qs("移动数据包…"));
  relocate->setObjectName(QStringLiteral("relocatePackageAction"));
  QAction* rules = menu->addAction(qs("批量修改宝贝…"));
  rules->setObjectName(QStringLiteral("listingRulesAction"));
  window->ui()->menubar->addMenu(menu);
  // The enabled state is worked out when the menu opens, not when a job starts or ends. The
  // commands therefore still check for a running job themselves.
  QObject::connect(menu, &QMenu::aboutToShow, window, [check, relocate, rules] {
    for (QAction* action : {check, relocate, rules})
      action->setEnabled(JobState.load() == kJobIdle);
  });
  QObject::connect(
      rules, &QAction::triggered, window, [window] { listing_rules_command(window); },
      Qt::QueuedConnection);
  // As the other menu commands: once the menu's own handling has returned.
  QObject::connect(
      check, &QAction::triggered, window, [window] { check_package_command(window); },
      Qt::QueuedConnection);
  QObject::connect(
      relocate, &QAction::triggered, window, [window] { relocate_package_command(window); },
      Qt::QueuedConnection);
}

void check_package_command(MainWindow* window) {
  if (refused_while_job_runs()) return;
  std::string path;
  if (!choose_package_file(window->desktop(), window, false, &path)) return;
  // Where the package will lie: the move dialog's import folder once it has been
  // opened, else the setting.
  std::string folderText = settings().importFolder;
  // Once the move dialog exists its field wins even when blank: with a folder in the settings and
  // an emptied field, the check runs without an import folder.
  if (auto* dialog = window->findChild<RelocateDialog*>()) {
    folderText = dialog->ui()->importEdit->text().trimmed().toUtf8().toStdString();
  }
  std::optional<ImportFolder> importFolder;
  if (!import_folder_of_field(folderText, &importFolder)) return;
  log_line("正在检查数据包 " + path);
  const PackageCheckResult result =
      check_package_file(path, importFolder, "移动数据包…（数据包和新的位置都填 " + path + "）");
  for (const PackageCheckLine& line : result.lines) log_line(line.text);
  const std::string summary = package_check_summary(result);
  log_line(summary);
  // Zero findings are not enough: a file with isPackage false gets the warning box even when
  // findings is 0.
  if (result.findings == 0 && result.isPackage) {
    package_box("数据包没有发现问题，可以导入。\n\n" + summary, "检查数据包",
                MsgIcon::kInformation);
  } else {
    package_box("数据包有问题，详见日志。\n\n" + summary, "检查数据包", MsgIcon::kWarning);
  }
}

void listing_rules_command(MainWindow* window) {
  if (refused_while_job_runs()) return;
  // The preview shows the first selected item.
  std::optional<ListingPreviewItem> preview;
  // Without a selected row the pointer is null and the dialog gets no preview.
  if (const ItemRow* row = window->item_row_at(window->first_selected_row())) {
    preview = ListingPreviewItem{row->title, row->price, ItemListModel::edits_of(*row)};
  }
  // Made anew for each call, unlike the move dialog. The model gets the new rules only on
  // acceptance; any other end leaves the list as it was.
  ListingRulesDialog dialog(window, listing_rules_installed(), preview);
  if (dialog.exec() == QDialog::Accepted) window->model()->set_rules(dialog.saved_rules());
}

void relocate_package_command(MainWindow* window) {
  if (refused_while_job_runs()) return;
  // Found by type, as check_package_command does, so the fields typed last time survive; reset()
  // refreshes the import folder alone.
  auto* dialog = window->findChild<RelocateDialog*>();
  if (dialog == nullptr) dialog = new RelocateDialog(window, window->desktop());
  dialog->reset();
  dialog->exec();
}

}  // namespace zuzi
