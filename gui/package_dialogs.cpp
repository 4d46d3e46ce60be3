/*
 * Moves a finished data package to a new place through a dialog, and supplies the file picker,
 * message box and checks this needs. A move runs from the button through start_move, which checks
 * the job state and the fields, to a worker thread, and returns through move_done on the GUI
 * thread. running_ is set for that whole span and blocks a second move, a reset and closing the
 * dialog.
 */
#include "gui/package_dialogs.h"

#include <QPushButton>

#include "core/import_folder.h"
#include "core/job_state.h"
#include "core/settings.h"
#include "gui/look.h"
#include "gui/window_state.h"
#include "ui_relocate_dialog.h"
#include "util/log.h"

namespace zuzi {
namespace {

std::string text_of(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

bool choose_package_file(Desktop& desktop, QWidget* owner, bool forSaving, std::string* path) {
  SaveDialogRequest request;
  request.title = forSaving ? "数据包移动到..." : "选择淘宝数据包(CSV)";
  request.filter = "csv文件 (*.csv)";
  request.defaultExt = "csv";
  return forSaving ? desktop.save_dialog(owner, request, path)
                   : desktop.open_dialog(owner, request, path);
}

// With no frontend installed nothing is shown and the answer is kOk, so callers need no check of
// their own.
MsgAnswer package_box(const std::string& text, const char* caption, MsgIcon icon) {
  Frontend* fe = frontend();
  if (fe == nullptr) return MsgAnswer::kOk;
  return fe->message_box(Owner::kMainWindow, text, caption, MsgButtons::kOk, icon);
}

// Any state but idle refuses, so a paused or stopping job blocks the move as well as a running
// one.
bool refused_while_job_runs() {
  if (JobState.load() == kJobIdle) return false;
  package_box("请等生成淘宝数据包的任务结束后再操作数据包。", "提示", MsgIcon::kInformation);
  return true;
}

// Clearing out first means a failed parse leaves no old folder behind. Empty text is valid and
// yields true with no value; false means the user has already been told the reason, so the caller
// just returns.
bool import_folder_of_field(const std::string& text, std::optional<ImportFolder>* out) {
  out->reset();
  if (text.empty()) return true;
  ImportFolder folder;
  std::string reason;
  if (!parse_import_folder(text, &folder, &reason)) {
    package_box("导入文件夹（importFolder）" + reason, "错误", MsgIcon::kError);
    return false;
  }
  *out = folder;
  return true;
}

RelocateDialog::RelocateDialog(QWidget* owner, Desktop& desktop)
    : QDialog(owner), desktop_(desktop), ui_(new Ui::RelocateDialog) {
  ui_->setupUi(this);
  setFont(shared_font());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  // Must follow setupUi, which gives the dialog the size that is frozen here.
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
  // The package last made or moved, while it is there.
  const std::string last = last_package();
  // With no remembered package the field keeps what it held.
  if (!last.empty()) ui_->packageEdit->setText(QString::fromStdString(last));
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

// Escape and the title bar's close button also arrive here, so disabling closeButton alone would
// not keep the dialog open during a move.
void RelocateDialog::reject() {
  if (running_) return;
  QDialog::reject();
}

void RelocateDialog::start_move() {
  if (running_) return;
  if (refused_while_job_runs()) return;
  RelocateRequest request;
  request.from = text_of(ui_->packageEdit->text().trimmed());
  request.to = text_of(ui_->newEdit->text().trimmed());
  if (request.from.empty() || request.to.empty()) {
    package_box("请选择数据包和新的位置。", "提示", MsgIcon::kInformation);
    return;
  }
  if (!import_folder_of_field(text_of(ui_->importEdit->text().trimmed()), &request.importFolder)) {
    return;
  }
  running_ = true;
  set_controls_enabled(false);
  // The request is captured by value because start_move returns while the worker may still be
  // using it.
  const bool started = desktop_.start_thread([this, request] {
    RelocateResult result =
        relocate_package(request, [](const std::string& line) { log_line(line); });
    // Queued to the dialog's own thread, since widgets may not be touched from the worker; the
    // result is copied because the worker's local ends first.
    QMetaObject::invokeMethod(
        this, [this, result] { move_done(result); }, Qt::QueuedConnection);
  });
  // No worker will report back, so move_done is called directly to release running_ and the
  // controls.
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
    // The package is now at its new place.
    std::string moved = text_of(ui_->newEdit->text().trimmed());
    // The remembered path must carry the extension: "new" becomes "new.csv", while "new.CSV" stays
    // as typed.
    if (!QString::fromStdString(moved).endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
      moved += ".csv";
    }
    remember_package(moved);
    ui_->packageEdit->setText(QString::fromStdString(moved));
    ui_->newEdit->clear();
    package_box(result.message, "完成", MsgIcon::kInformation);
  } else {
    log_line(result.message);
    package_box(result.message, "错误", MsgIcon::kError);
  }
  emit moveFinished(result.ok);
}

}  // namespace zuzi
