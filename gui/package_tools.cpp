#include "gui/package_tools.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <optional>
#include <system_error>
#include <thread>

#include "core/frontend.h"
#include "core/job_state.h"
#include "core/settings.h"
#include "gui/item_list_model.h"
#include "gui/listing_rules_dialog.h"
#include "gui/look.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "package/import_folder.h"
#include "package/package_check.h"
#include "ui_main_window.h"
#include "ui_relocate_dialog.h"
#include "util/log.h"

namespace zuzi {
namespace {

std::string text_of(const QString& s) { return s.toUtf8().toStdString(); }

// Chooses a package file: an existing CSV, or (forSaving) the new place of one.
bool choose_package_file(Desktop& desktop, QWidget* owner, bool forSaving, std::string* path) {
  SaveDialogRequest request;
  request.title = forSaving ? "数据包移动到..." : "选择淘宝数据包(CSV)";
  request.filter = "csv文件 (*.csv)";
  request.defaultExt = "csv";
  return forSaving ? desktop.save_dialog(owner, request, path)
                   : desktop.open_dialog(owner, request, path);
}

MsgAnswer box(const std::string& text, const char* caption, MsgIcon icon) {
  Frontend* fe = frontend();
  if (fe == nullptr) return MsgAnswer::kOk;
  return fe->message_box(Owner::kMainWindow, text, caption, MsgButtons::kOk, icon);
}

bool job_running() { return JobState.load() != kJobIdle; }

constexpr const char* kJobRunningText = "请等生成淘宝数据包的任务结束后再操作数据包。";

}  // namespace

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
  QObject::connect(menu, &QMenu::aboutToShow, window, [check, relocate, rules] {
    for (QAction* action : {check, relocate, rules}) action->setEnabled(!job_running());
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
  if (job_running()) {
    box(kJobRunningText, "提示", MsgIcon::kInformation);
    return;
  }
  std::string path;
  if (!choose_package_file(window->desktop(), window, false, &path)) return;
  std::optional<ImportFolder> importFolder;
  ImportFolder configured;
  if (!settings().importFolder.empty() &&
      parse_import_folder(settings().importFolder, &configured, nullptr)) {
    importFolder = configured;
  }
  log_line("正在检查数据包 " + path);
  const PackageCheckResult result = check_package_file(path, importFolder);
  for (const PackageCheckLine& line : result.lines) log_line(line.text);
  const std::string summary = package_check_summary(result);
  log_line(summary);
  if (result.findings == 0 && result.isPackage) {
    box("数据包没有发现问题，可以导入。\n\n" + summary, "检查数据包", MsgIcon::kInformation);
  } else {
    box("数据包有问题，详见日志。\n\n" + summary, "检查数据包", MsgIcon::kWarning);
  }
}

void listing_rules_command(MainWindow* window) {
  if (job_running()) {
    box(kJobRunningText, "提示", MsgIcon::kInformation);
    return;
  }
  // The preview shows the first selected item.
  std::optional<ListingPreviewItem> preview;
  if (const ItemRow* row = window->item_row_at(window->first_selected_row())) {
    preview = ListingPreviewItem{row->title, row->price, ItemListModel::edits_of(*row)};
  }
  ListingRulesDialog dialog(window, listing_rules_installed(), preview);
  if (dialog.exec() == QDialog::Accepted) window->model()->set_rules(dialog.saved_rules());
}

void relocate_package_command(MainWindow* window) {
  if (job_running()) {
    box(kJobRunningText, "提示", MsgIcon::kInformation);
    return;
  }
  auto* dialog = window->findChild<RelocateDialog*>();
  if (dialog == nullptr) dialog = new RelocateDialog(window, window->desktop());
  dialog->reset();
  dialog->exec();
}

RelocateDialog::RelocateDialog(QWidget* owner, Desktop& desktop)
    : QDialog(owner), desktop_(desktop), ui_(new Ui::RelocateDialog) {
  ui_->setupUi(this);
  setFont(shared_font());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setFixedSize(size());
  connect(ui_->moveButton, &QPushButton::clicked, this, [this] { start_move(); });
  connect(ui_->closeButton, &QPushButton::clicked, this, [this] { reject(); });
  connect(ui_->packageBrowseButton, &QPushButton::clicked, this, [this] {
    std::string path;
    if (choose_package_file(desktop_, this, false, &path)) {
      ui_->packageEdit->setText(QString::fromUtf8(path.c_str()));
    }
  });
  connect(ui_->newBrowseButton, &QPushButton::clicked, this, [this] {
    std::string path;
    if (choose_package_file(desktop_, this, true, &path))
      ui_->newEdit->setText(QString::fromUtf8(path.c_str()));
  });
  reset();
}

RelocateDialog::~RelocateDialog() = default;

void RelocateDialog::reset() {
  if (running_) return;
  ui_->importEdit->setText(QString::fromUtf8(settings().importFolder.c_str()));
  set_controls_enabled(true);
}

void RelocateDialog::set_controls_enabled(bool enabled) {
  for (QWidget* w :
       {static_cast<QWidget*>(ui_->packageEdit), static_cast<QWidget*>(ui_->newEdit),
        static_cast<QWidget*>(ui_->importEdit), static_cast<QWidget*>(ui_->packageBrowseButton),
        static_cast<QWidget*>(ui_->newBrowseButton), static_cast<QWidget*>(ui_->moveButton),
        static_cast<QWidget*>(ui_->closeButton)}) {
    w->setEnabled(enabled);
  }
}

void RelocateDialog::reject() {
  if (running_) return;
  QDialog::reject();
}

void RelocateDialog::start_move() {
  if (running_) return;
  if (job_running()) {
    box(kJobRunningText, "提示", MsgIcon::kInformation);
    return;
  }
  RelocateRequest request;
  request.from = text_of(ui_->packageEdit->text().trimmed());
  request.to = text_of(ui_->newEdit->text().trimmed());
  if (request.from.empty() || request.to.empty()) {
    box("请选择数据包和新的位置。", "提示", MsgIcon::kInformation);
    return;
  }
  const std::string folderText = text_of(ui_->importEdit->text().trimmed());
  if (!folderText.empty()) {
    ImportFolder folder;
    std::string reason;
    if (!parse_import_folder(folderText, &folder, &reason)) {
      box("导入文件夹（importFolder）" + reason, "错误", MsgIcon::kError);
      return;
    }
    request.importFolder = folder;
  }
  running_ = true;
  set_controls_enabled(false);
  const bool started = desktop_.start_thread([this, request] {
    RelocateResult result =
        relocate_package(request, [](const std::string& line) { log_line(line); });
    QMetaObject::invokeMethod(
        this, [this, result] { move_done(result); }, Qt::QueuedConnection);
  });
  if (!started) {
    RelocateResult failed;
    failed.message = "启动工作线程失败";
    move_done(failed);
  }
}

void RelocateDialog::move_done(const RelocateResult& result) {
  running_ = false;
  set_controls_enabled(true);
  if (result.ok) {
    box(result.message, "完成", MsgIcon::kInformation);
  } else {
    log_line(result.message);
    box(result.message, "错误", MsgIcon::kError);
  }
  emit moveFinished(result.ok);
}

}  // namespace zuzi
