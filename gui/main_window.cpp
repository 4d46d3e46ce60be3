#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include "core/job_state.h"
#include "core/process.h"
#include "core/settings.h"
#include "gui/deferred_calls.h"
#include "gui/item_list_model.h"
#include "gui/look.h"
#include "gui/qt_gui_call.h"
#include "gui/qt_text.h"
#include "items/address_export.h"
#include "package/download_worker.h"
#include "startup/shell.h"
#include "ui_main_window.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace zuzi {
namespace {

constexpr int kTitleWidth = 413;
constexpr int kPriceWidth = 76;
constexpr int kStatusWidth = 68;
constexpr int kStatusPart0Width = 160;
// The foot of the list at the window's smallest size: the controls below it move down
// as the list grows.
constexpr int kListBottom = 274;

constexpr const char* kStopQuestion =
    "当前的宝贝下载任务即将停止...\n\n\n如需将已下载的宝贝生成数据包，请点击 [是] "
    "按钮。\n\n不想生成数据包，请点击 [否] 按钮。\n\n不想停止下载任务，请点击 [取消] 按钮。";

// Time as "mm:ss", or "h:mm:ss" from an hour on.
QString clock_text(qint64 seconds) {
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  if (seconds >= 3600) {
    return QString::number(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) +
           QLatin1Char(':') + two(seconds % 60);
  }
  return two(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
}

// The package job's events, shown by the window on the GUI thread: those that only tell
// are posted, in order; the package writing and the end are awaited, since the job must
// not go on (or end the program) before the window has shown them.
class WindowJobEvents : public PackageJobEvents {
 public:
  explicit WindowJobEvents(MainWindow* window) : window_(window), calls_(window) {}

  void job_started(int items) override {
    post([items](MainWindow* w) { w->job_started(items); });
  }
  void item_started(int index) override {
    post([index](MainWindow* w) { w->job_item_started(index); });
  }
  void item_ended(const ItemReport& report) override {
    post([report](MainWindow* w) { w->job_item_ended(report); });
  }
  void package_writing() override {
    await([](MainWindow* w) { w->job_package_writing(); });
  }
  void job_ended(const DownloadJobResult& result) override {
    await([&result](MainWindow* w) { w->job_ended(result); });
  }

 private:
  // Shown with the log lines and row changes of the same moment, a few times a second.
  template <class F>
  void post(F call) {
    MainWindow* window = window_;
    if (on_gui_thread()) {
      calls_.run_now();
      call(window);
      return;
    }
    calls_.post([window, call] { call(window); });
  }
  template <class F>
  void await(F call) {
    // The log lines sent so far come first.
    if (Frontend* fe = frontend()) fe->drain();
    MainWindow* window = window_;
    run_on_gui_thread([this, window, &call] {
      calls_.run_now();
      call(window);
    });
  }

  MainWindow* window_;
  DeferredCalls calls_;
};

MsgAnswer ask(std::string_view text, std::string_view caption, MsgButtons buttons, MsgIcon icon) {
  Frontend* fe = frontend();
  return fe != nullptr ? fe->message_box(Owner::kMainWindow, text, caption, buttons, icon)
                       : MsgAnswer::kCancel;
}

}  // namespace

MainWindow::MainWindow(Desktop& desktop, JobRunner jobRunner, QWidget* parent)
    : QMainWindow(parent),
      desktop_(desktop),
      ui_(new Ui::MainWindow),
      model_(new ItemListModel(this)),
      jobRunner_(std::move(jobRunner)),
      jobEvents_(new WindowJobEvents(this)) {
  if (!jobRunner_) {
    jobRunner_ = [](const PackageJobRequest& r, PackageJobEvents* events) {
      run_download_job(r, events);
    };
  }
  jobTicker_ = new QTimer(this);
  jobTicker_->setInterval(1000);
  connect(jobTicker_, &QTimer::timeout, this, [this] { show_job_progress(); });
  ui_->setupUi(this);
  setFont(shared_font());
  // The client area keeps its designed size below the menu bar, whatever height the
  // menu bar needs for its font, as the window's smallest size; it may grow from there.
  ui_->statusBar->setFixedHeight(kStatusBarHeight);
  const int menuHeight = ui_->menubar->sizeHint().height();
  ui_->menubar->setFixedHeight(menuHeight);
  setMinimumSize(kClientWidth, menuHeight + kClientHeight);
  resize(minimumSize());
  for (QObject* child : ui_->centralwidget->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) {
      designed_.emplace_back(widget, widget->geometry());
    }
  }

  // The item list: three columns, 19-pixel rows, grid lines, whole rows selected; a
  // header click sorts the rows shown.
  QTableView* list = ui_->itemList;
  shown_ = new ItemSortModel(model_, this);
  list->setModel(shown_);
  // F2 or Enter edits a title or price in place; a double-click opens the item page.
  auto* delegate = new ItemEditDelegate(list);
  list->setItemDelegate(delegate);
  // The Enter that ends an edit reaches the list too once the editor has closed: it
  // must not open the editor again.
  connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this] {
    editorClosing_ = true;
    QTimer::singleShot(0, this, [this] { editorClosing_ = false; });
  });
  list->setEditTriggers(QAbstractItemView::EditKeyPressed);
  QHeaderView* header = list->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->resizeSection(0, kTitleWidth);
  header->resizeSection(1, kPriceWidth);
  header->resizeSection(2, kStatusWidth);
  // Unsorted until a header is clicked.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  list->setSortingEnabled(true);
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(19);
  list->setTextElideMode(Qt::ElideRight);
  list->installEventFilter(this);
  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { update_command_states(); });
  connect(list, &QTableView::doubleClicked, this, [this] { open_selected_item_page(); });
  connect(list, &QTableView::clicked, this, [list] { list->setFocus(); });

  // The log: read-only with a white background.
  QPlainTextEdit* log = ui_->logEdit;
  QPalette palette = log->palette();
  palette.setColor(QPalette::Base, Qt::white);
  log->setPalette(palette);
  log->installEventFilter(this);
  log->setLineWrapMode(QPlainTextEdit::WidgetWidth);

  // The status bar: the row count in the first 160 pixels, the rest for part 1.
  statusPart0_ = new QLabel(qs("0 个宝贝"), this);
  statusPart0_->setFixedWidth(kStatusPart0Width);
  statusPart1_ = new QLabel(QString(), this);
  ui_->statusBar->addWidget(statusPart0_);
  ui_->statusBar->addWidget(statusPart1_, 1);

  ui_->pauseButton->hide();
  ui_->stopButton->hide();

  // The count follows the rows shown, while they are being added too.
  connect(shown_, &QAbstractItemModel::rowsInserted, this, [this] { update_item_count_text(); });
  connect(shown_, &QAbstractItemModel::rowsRemoved, this, [this] { update_item_count_text(); });
  connect(shown_, &QAbstractItemModel::modelReset, this, [this] { update_item_count_text(); });
  set_up_keyboard();

  connect(ui_->addItemsButton, &QPushButton::clicked, this, [this] { add_items(); });
  connect(ui_->addCategoryButton, &QPushButton::clicked, this, [this] { add_category(); });
  connect(ui_->selectAllButton, &QPushButton::clicked, this, [this] { select_all_rows(); });
  connect(ui_->invertSelectionButton, &QPushButton::clicked, this, [this] { invert_selection(); });
  connect(ui_->deleteSelectedButton, &QPushButton::clicked, this,
          [this] { delete_selected_rows(); });
  connect(ui_->exportAddressesButton, &QPushButton::clicked, this, [this] { export_addresses(); });
  connect(ui_->clearItemsButton, &QPushButton::clicked, this, [this] { clear_item_rows(); });
  connect(ui_->generateButton, &QPushButton::clicked, this, [this] { generate(); });
  connect(ui_->pauseButton, &QPushButton::clicked, this, [this] { pause_or_continue(); });
  connect(ui_->stopButton, &QPushButton::clicked, this, [this] { stop(); });
  // Menu commands run once the menu's own handling has returned, so that a screen
  // reader that triggers an entry is answered before the entry's message box opens.
  connect(
      ui_->shortcutAction, &QAction::triggered, this, [this] { create_desktop_shortcut(); },
      Qt::QueuedConnection);
  connect(
      ui_->aboutAction, &QAction::triggered, this, [this] { show_about(); }, Qt::QueuedConnection);
  connect(
      ui_->siteAction, &QAction::triggered, this, [this] { open_site(); }, Qt::QueuedConnection);
  connect(
      ui_->helpAction, &QAction::triggered, this, [this] { open_usage_help(); },
      Qt::QueuedConnection);
}

MainWindow::~MainWindow() = default;

// ---- item list ----------------------------------------------------------------------

void MainWindow::add_item_rows(std::vector<ItemRow*> rows) { model_->append_rows(std::move(rows)); }

const ItemRow* MainWindow::item_row_at(int index) const { return model_->row_at(index); }

void MainWindow::set_row_state(int index, ItemRowState state) {
  model_->set_row_state(index, state);
}

int MainWindow::row_count() const { return model_->count(); }

int MainWindow::selected_count() const {
  return static_cast<int>(ui_->itemList->selectionModel()->selectedRows().size());
}

std::vector<int> MainWindow::selected_rows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : ui_->itemList->selectionModel()->selectedRows()) {
    rows.push_back(shown_->mapToSource(index).row());
  }
  return rows;
}

int MainWindow::first_selected_row() const {
  int first = -1;
  for (const QModelIndex& index : ui_->itemList->selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first < 0 ? -1 : shown_->mapToSource(shown_->index(first, 0)).row();
}

void MainWindow::ensure_row_visible(int index) {
  if (index >= 0 && index < row_count()) {
    ui_->itemList->scrollTo(shown_->mapFromSource(model_->index(index, 0)));
  }
}

void MainWindow::delete_selected_rows() {
  const int n = row_count();
  if (n > 0 && selected_count() == n) {
    clear_item_rows();
    return;
  }
  model_->remove_rows(selected_rows());
  update_item_count_text();
  update_command_states();
}

void MainWindow::clear_item_rows() {
  model_->clear();
  update_item_count_text();
  update_command_states();
}

void MainWindow::select_all_rows() {
  if (row_count() > 0) ui_->itemList->selectAll();
}

void MainWindow::invert_selection() {
  const int n = row_count();
  if (n == 0) return;
  QAbstractItemModel* model = ui_->itemList->model();
  QItemSelection all(model->index(0, 0), model->index(n - 1, model->columnCount() - 1));
  ui_->itemList->selectionModel()->select(all, QItemSelectionModel::Toggle);
}

// ---- status bar, progress bar, log --------------------------------------------------

void MainWindow::update_item_count_text() {
  statusPart0_->setText(QString::number(shown_->rowCount()) + qs(" 个宝贝"));
}

void MainWindow::set_status_part1(const QString& text) { statusPart1_->setText(text); }

QString MainWindow::status_part0_text() const { return statusPart0_->text(); }

QString MainWindow::status_part1_text() const { return statusPart1_->text(); }

void MainWindow::update_command_states() {
  const int n = row_count();
  const int s = selected_count();
  const int state = JobState.load();
  if (state == kJobIdle || state == kJobRunning) {
    const bool idle = state == kJobIdle;
    ui_->addItemsButton->setEnabled(idle);
    // Enabled only once a category dialog has been installed.
    ui_->addCategoryButton->setEnabled(idle && addCategory_ != nullptr);
    ui_->selectAllButton->setEnabled(idle && n > 0 && s < n);
    ui_->invertSelectionButton->setEnabled(idle && n > 0 && s > 0);
    ui_->deleteSelectedButton->setEnabled(idle && n > 0 && s > 0);
    ui_->exportAddressesButton->setEnabled(idle && n > 0);
    ui_->clearItemsButton->setEnabled(idle && n > 0);
    ui_->generateButton->setEnabled(idle && n > 0);
    for (QCheckBox* box :
         {ui_->propertiesCheck, ui_->skuImagesCheck, ui_->mobileDescCheck, ui_->removeLinksCheck}) {
      box->setEnabled(idle);
    }
  }
  // The order of the rows stays while a job works through them, their states changing.
  ui_->itemList->horizontalHeader()->setSectionsClickable(state == kJobIdle);
  if (shown_->dynamicSortFilter() != (state == kJobIdle)) {
    shown_->setDynamicSortFilter(state == kJobIdle);
  }
  if (state != kJobIdle && jobItems_ >= 0) {
    set_status_part1(job_status_text());
  } else {
    set_status_part1(s > 0 ? qs("选中 ") + QString::number(s) + qs(" 个宝贝") : QString());
  }
}

void MainWindow::set_progress_range(int maximum) {
  // A range of 0 to 0 would make the bar an endless busy indicator.
  ui_->progressBar->setRange(0, maximum > 0 ? (maximum > 65535 ? 65535 : maximum) : 1);
}

void MainWindow::set_progress_pos(int position) { ui_->progressBar->setValue(position); }

void MainWindow::log_lines(const QStringList& lines) {
  QPlainTextEdit* log = ui_->logEdit;
  char time[9];
  time_of_day_text(time, sizeof time);
  const QString stamp = QString::fromLatin1(time) + QLatin1Char(' ');
  QString text;
  for (const QString& piece : lines) {
    // The log is emptied before a line once it holds close to its limit.
    if (logLength_ >= kLogLimit - 1023) {
      log->clear();
      text.clear();
      logLength_ = 0;
    }
    QString body = piece;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString line = stamp + body + QLatin1Char('\n');
    text += line;
    // Counted as the log edit counts it: every line end is "\r\n".
    logLength_ += static_cast<int>(line.size()) + static_cast<int>(line.count(QLatin1Char('\n')));
  }
  if (text.isEmpty()) return;
  QTextCursor cursor(log->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

// ---- options and job buttons --------------------------------------------------------

bool MainWindow::is_checked(Option option) const {
  switch (option) {
    case Option::kProperties:
      return ui_->propertiesCheck->isChecked();
    case Option::kSkuImages:
      return ui_->skuImagesCheck->isChecked();
    case Option::kMobileDesc:
      return ui_->mobileDescCheck->isChecked();
    case Option::kRemoveLinks:
      return ui_->removeLinksCheck->isChecked();
  }
  return false;
}

void MainWindow::show_job_buttons(bool jobRunning) {
  ui_->generateButton->setVisible(!jobRunning);
  ui_->pauseButton->setVisible(jobRunning);
  ui_->stopButton->setVisible(jobRunning);
}

void MainWindow::set_pause_button_text(const QString& text) { ui_->pauseButton->setText(text); }

void MainWindow::enable_pause_stop(bool enabled) {
  ui_->pauseButton->setEnabled(enabled);
  ui_->stopButton->setEnabled(enabled);
}

void MainWindow::enable_close(bool enabled) { closeEnabled_ = enabled; }

// ---- the package job's events -------------------------------------------------------

void MainWindow::job_started(int items) {
  model_->clear_job_marks();
  jobItems_ = items;
  jobDone_ = 0;
  jobPosition_ = 0;
  jobBarPending_ = false;
  jobFailedPictures_.clear();
  jobClock_.start();
  jobTicker_->start();
  show_job_buttons(true);
  set_progress_range(items);
  set_progress_pos(0);
  ui_->progressBar->setTextVisible(true);
  update_command_states();
  show_job_progress();
}

void MainWindow::job_item_started(int index) {
  model_->mark_item_started(index);
  ensure_row_visible(index);
}

void MainWindow::job_item_ended(const ItemReport& report) {
  model_->mark_item_ended(report);
  if (report.done) ++jobDone_;
  jobFailedPictures_.insert(report.failedPictures.begin(), report.failedPictures.end());
  // The bar and the status bar are set once for the items that end together (a few
  // times a second at most, since the job's events come gathered): a progress bar
  // repaints itself at once on each new value, and whoever listens to the window's
  // changes (a screen reader) hears each one. The clock's tick updates the time.
  jobPosition_ = report.index + 1;
  if (!jobBarPending_) {
    jobBarPending_ = true;
    QTimer::singleShot(0, this, [this] { show_job_position(); });
  }
}

void MainWindow::show_job_position() {
  if (!jobBarPending_) return;
  jobBarPending_ = false;
  set_progress_pos(jobPosition_);
  show_job_progress();
}

void MainWindow::job_package_writing() {
  enable_pause_stop(false);
  enable_close(false);
}

void MainWindow::job_ended(const DownloadJobResult& result) {
  show_job_position();
  jobTicker_->stop();
  if (jobItems_ >= 0 && jobClock_.isValid()) model_->mark_job_ended(result.refusedIds);
  show_job_progress();
  enable_pause_stop(true);
  const JobEndMessage m = package_job_end_message(result);
  if (m.show) {
    MessageBoxRequest request;
    request.owner = Owner::kMainWindow;
    request.text = m.text;
    request.caption = m.caption;
    request.buttons = m.buttons;
    request.icon = m.icon;
    const MsgAnswer answer = desktop_.message_box(this, request);
    if (m.offerFolder && answer == MsgAnswer::kYes) desktop_.show_in_file_manager(result.csvPath);
  }
  jobClock_.invalidate();
  enable_close(true);
  show_job_buttons(false);
  enable_pause_stop(true);
  set_progress_pos(0);
  ui_->progressBar->setTextVisible(false);
  update_command_states();
}

QString MainWindow::progress_text() const {
  if (jobItems_ < 0) return {};
  QString text = QString::number(jobDone_) + QLatin1Char('/') + QString::number(jobItems_);
  // The time left, once a few items have shown the pace.
  constexpr int kItemsBeforeEstimate = 3;
  if (jobClock_.isValid() && jobDone_ >= kItemsBeforeEstimate && jobDone_ < jobItems_) {
    // In milliseconds, rounded up to the second: a fast job still has a second to go.
    const qint64 leftMs = jobClock_.elapsed() * (jobItems_ - jobDone_) / jobDone_;
    text += qs("  剩余约 ") + clock_text((leftMs + 999) / 1000);
  }
  return text;
}

QString MainWindow::job_status_text() const {
  if (jobItems_ < 0) return {};
  const qint64 seconds = jobClock_.isValid() ? jobClock_.elapsed() / 1000 : 0;
  return qs("已完成 ") + QString::number(jobDone_) + qs(" 个宝贝，图片失败 ") +
         QString::number(static_cast<int>(jobFailedPictures_.size())) + qs(" 张，用时 ") +
         clock_text(seconds);
}

void MainWindow::show_job_progress() {
  // The bar's text is ours, not a percentage.
  ui_->progressBar->setFormat(progress_text());
  if (jobClock_.isValid()) set_status_part1(job_status_text());
}

// ---- commands -----------------------------------------------------------------------

void MainWindow::add_items() {
  if (addItems_) addItems_();
}

void MainWindow::add_category() {
  if (addCategory_) addCategory_();
}

void MainWindow::export_addresses() {
  Frontend* fe = frontend();
  std::string path;
  if (fe == nullptr || !fe->save_file_dialog(Owner::kMainWindow, "宝贝地址保存到...",
                                             "文本文件 (*.txt)", "*.txt", "txt", &path)) {
    return;
  }
  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(row_count()));
  for (int r = 0; r < row_count(); ++r) ids.emplace_back(item_row_at(r)->numId);
  switch (export_item_addresses(path, ids)) {
    case AddressExport::kSaved:
      break;
    case AddressExport::kOpenFailed:
      ask("fopen() error!", "错误", MsgButtons::kOk, MsgIcon::kError);
      return;
    case AddressExport::kWriteFailed:
      ask("保存宝贝地址时出错: " + path, "错误", MsgButtons::kOk, MsgIcon::kError);
      return;
  }
  zuzi::log_line("宝贝地址已保存到 " + path);
}

void MainWindow::generate() {
  ui_->generateButton->setEnabled(false);
  Frontend* fe = frontend();
  std::string path;
  if (fe == nullptr || !fe->save_file_dialog(Owner::kMainWindow, "淘宝数据包(CSV) 保存到...",
                                             "csv文件 (*.csv)", "*.csv", "csv", &path)) {
    update_command_states();
    return;
  }
  PackageJobRequest request = package_job_request(path);
  for (Option option :
       {Option::kProperties, Option::kSkuImages, Option::kMobileDesc, Option::kRemoveLinks}) {
    request.options[static_cast<int>(option)] = is_checked(option);
  }
  enable_pause_stop(true);
  if (!desktop_.start_thread(
          [runner = jobRunner_, request, events = jobEvents_.get()] { runner(request, events); })) {
    worker_start_failed(desktop_);
  }
}

void MainWindow::pause_or_continue() {
  ui_->pauseButton->setEnabled(false);
  if (JobState.load() == kJobRunning) {
    if (package_job_pause()) set_pause_button_text(qs("继续"));
  } else if (package_job_resume()) {
    set_pause_button_text(qs("暂停"));
  }
  ui_->pauseButton->setEnabled(true);
}

std::optional<MsgAnswer> MainWindow::ask_stop_question() {
  if (!package_job_question_opened()) return std::nullopt;
  return ask(kStopQuestion, "确认", MsgButtons::kYesNoCancel, MsgIcon::kQuestion);
}

void MainWindow::answer_stop_question(MsgAnswer answer) {
  if (answer != MsgAnswer::kCancel) {
    enable_pause_stop(false);
    if (JobState.load() == kJobPaused) set_pause_button_text(qs("暂停"));
  }
  package_job_question_answered(answer);
}

void MainWindow::stop() {
  if (const std::optional<MsgAnswer> answer = ask_stop_question()) answer_stop_question(*answer);
}

void MainWindow::open_selected_item_page() {
  const int first = first_selected_row();
  if (first < 0) return;
  const ItemRow* row = item_row_at(first);
  if (row == nullptr) return;
  desktop_.open_url(item_page_address(row->numId));
}

void MainWindow::create_desktop_shortcut() {
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const int result = create_shortcut(program, "", desktop_shortcut_path(), "", 5, program_folder(),
                                     program_icon_path(), 0);
  if (result < 0) {
    ask("在桌面上创建快捷方式失败", "提示", MsgButtons::kOk, MsgIcon::kError);
  } else {
    ask("在桌面上成功创建了一个快捷方式", "提示", MsgButtons::kOk, MsgIcon::kInformation);
  }
}

void MainWindow::show_about() { ask(about_text(), "关于", MsgButtons::kOk, MsgIcon::kInformation); }

void MainWindow::open_site() { desktop_.open_url(settings().siteUrl); }

void MainWindow::open_usage_help() { desktop_.open_url(settings().usageHelpUrl); }

// ---- closing --------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
  // The program ends through end_program, never by the window going away.
  event->ignore();
  handle_close_request();
}

void MainWindow::handle_close_request() {
  if (!closeEnabled_) return;
  if (close_without_question(JobState.load())) return;
  const std::optional<MsgAnswer> answer = ask_stop_question();
  if (!answer) {
    // Past its last item the job is writing the package: as when stopping.
    close_without_question(JobState.load() == kJobIdle ? kJobIdle : kJobStopping);
    return;
  }
  // The job may have ended or stopped itself while the question was open.
  const int now = JobState.load();
  if (now == kJobIdle || now == kJobStopping) {
    package_job_question_answered(MsgAnswer::kCancel);
    close_without_question(now);
    return;
  }
  if (*answer == MsgAnswer::kCancel) {
    package_job_question_answered(MsgAnswer::kCancel);
    return;
  }
  stop_for_close(*answer);
}

bool MainWindow::close_without_question(int state) {
  if (state == kJobIdle) {
    desktop_.end_program(0);
    return true;
  }
  if (state != kJobStopping) return false;
  // The worker is ending the job, perhaps writing the package: it ends the program
  // when it has finished.
  enable_close(false);
  exitAfterJob.store(1);
  if (JobState.load() == kJobIdle) desktop_.end_program(0);
  return true;
}

void MainWindow::stop_for_close(MsgAnswer answer) {
  enable_close(false);
  exitAfterJob.store(1);
  answer_stop_question(answer);
  // The job may have ended before it could see exitAfterJob.
  if (JobState.load() == kJobIdle) desktop_.end_program(0);
}

// ---- size ------------------------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  lay_out_controls();
}

void MainWindow::lay_out_controls() {
  const QSize client = ui_->centralwidget->size();
  const int wider = std::max(0, client.width() - kClientWidth);
  const int taller = std::max(0, client.height() - (kClientHeight - kStatusBarHeight));
  const int listTaller = taller * 2 / 3;
  const int logTaller = taller - listTaller;
  for (const auto& [widget, designed] : designed_) {
    QRect place = designed;
    if (widget == ui_->itemList) {
      place.setSize(designed.size() + QSize(wider, listTaller));
    } else if (widget == ui_->logEdit) {
      place.translate(0, listTaller);
      place.setSize(designed.size() + QSize(wider, logTaller));
    } else if (widget == ui_->settingsGroup || widget == ui_->progressBar) {
      place.translate(0, listTaller);
      place.setWidth(designed.width() + wider);
    } else {
      // The buttons keep to the list's right edge; those beside the settings below it.
      const bool belowList = designed.top() > kListBottom;
      place.translate(wider, belowList ? listTaller : 0);
    }
    widget->setGeometry(place);
  }
}

// ---- keys -----------------------------------------------------------------------------

void MainWindow::set_up_keyboard() {
  // Tab leaves the list rather than going from cell to cell, and goes through the
  // window from its top left to its bottom right.
  ui_->itemList->setTabKeyNavigation(false);
  ui_->logEdit->setTabChangesFocus(true);
  QWidget* order[] = {ui_->itemList,
                      ui_->addItemsButton,
                      ui_->addCategoryButton,
                      ui_->selectAllButton,
                      ui_->invertSelectionButton,
                      ui_->deleteSelectedButton,
                      ui_->exportAddressesButton,
                      ui_->clearItemsButton,
                      ui_->propertiesCheck,
                      ui_->skuImagesCheck,
                      ui_->mobileDescCheck,
                      ui_->removeLinksCheck,
                      ui_->generateButton,
                      ui_->pauseButton,
                      ui_->stopButton,
                      ui_->logEdit};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // The commands' keys, shown in their tooltips; the buttons' texts stay as they are.
  struct Command {
    QPushButton* button;
    QKeySequence keys;  // empty: a key of the list, named only
    const char* listKey;
  };
  const Command commands[] = {
      {ui_->addItemsButton, QKeySequence(Qt::CTRL | Qt::Key_N), nullptr},
      {ui_->addCategoryButton, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), nullptr},
      {ui_->selectAllButton, QKeySequence(), "Ctrl+A"},
      {ui_->invertSelectionButton, QKeySequence(Qt::CTRL | Qt::Key_I), nullptr},
      {ui_->deleteSelectedButton, QKeySequence(), "Delete"},
      {ui_->exportAddressesButton, QKeySequence(Qt::CTRL | Qt::Key_E), nullptr},
      {ui_->clearItemsButton, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete), nullptr},
      {ui_->generateButton, QKeySequence(Qt::CTRL | Qt::Key_G), nullptr},
      {ui_->pauseButton, QKeySequence(Qt::CTRL | Qt::Key_P), nullptr},
      {ui_->stopButton, QKeySequence(Qt::CTRL | Qt::Key_T), nullptr},
  };
  for (const Command& command : commands) {
    QString keys = QString::fromLatin1(command.listKey != nullptr ? command.listKey : "");
    if (!command.keys.isEmpty()) {
      command.button->setShortcut(command.keys);
      keys = command.keys.toString(QKeySequence::NativeText);
    }
    command.button->setToolTip(keys);
  }
  // F10 opens the menu bar, as Alt does; the arrow keys and Enter go on from there.
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, [this] {
    const QList<QAction*> actions = ui_->menubar->actions();
    if (actions.isEmpty()) return;
    ui_->menubar->setFocus(Qt::ShortcutFocusReason);
    ui_->menubar->setActiveAction(actions.first());
  });
}

void MainWindow::go_to_row(int shownRow) {
  QTableView* list = ui_->itemList;
  const QModelIndex target =
      shown_->index(shownRow, list->currentIndex().isValid() ? list->currentIndex().column() : 0);
  if (!target.isValid()) return;
  list->selectionModel()->setCurrentIndex(
      target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->scrollTo(target);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::SelectAll)) {
      // Ctrl+A selects everything in the list or the log; the key goes on as usual.
      if (watched == ui_->itemList) {
        select_all_rows();
      } else if (watched == ui_->logEdit) {
        ui_->logEdit->selectAll();
      }
    } else if (key->key() == Qt::Key_Delete &&
               (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
               watched == ui_->itemList && selected_count() > 0) {
      // Delete (on the keypad too) removes the selected rows, but never while a
      // package job runs.
      if (JobState.load() == kJobIdle) delete_selected_rows();
      return true;
    } else if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
               key->modifiers() == Qt::NoModifier && watched == ui_->itemList) {
      // Home and End go to the first and the last item.
      go_to_row(key->key() == Qt::Key_Home ? 0 : shown_->rowCount() - 1);
      return true;
    } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
               watched == ui_->itemList) {
      // Enter edits the current title or price, as F2 does.
      const QModelIndex current = ui_->itemList->currentIndex();
      if (editorClosing_) return true;
      if (current.isValid() && (current.flags() & Qt::ItemIsEditable)) {
        ui_->itemList->edit(current);
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace zuzi
