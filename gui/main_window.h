// The main window: the item list with its commands, the four options, the package
// job's buttons, the progress bar, the activity log and the two-part status bar. Its
// controls are declared in main_window.ui at their pixel positions, which they keep at
// the window's smallest size; a larger window gives its extra width to the list, the
// settings group, the progress bar and the log (the buttons keep to the list's right
// edge) and its extra height two thirds to the list, one third to the log. This class
// holds the behaviour. Every member runs on the GUI thread; workers reach it through the Qt
// frontend (gui/qt_frontend.h), and the package job through its events, which the window
// shows (the job_* members). The list is a view over an ItemListModel, which owns the
// rows and each row's result of the last job; message boxes, the save dialog, the shell,
// the program end and the job's thread come from the Desktop given at construction.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"
#include "gui/desktop.h"
#include "package/download_worker.h"

class QLabel;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace zuzi {

class ItemListModel;
class ItemSortModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The client area below the menu bar, the status bar at its foot.
  static constexpr int kClientWidth = 747;
  static constexpr int kClientHeight = 560;
  static constexpr int kStatusBarHeight = 22;
  static constexpr int kLogLimit = 131072;

  // The package job's thread body for the request the window made, reporting to
  // events; empty: run_download_job.
  using JobRunner = std::function<void(const PackageJobRequest&, PackageJobEvents*)>;
  explicit MainWindow(Desktop& desktop = system_desktop(), JobRunner jobRunner = {},
                      QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Ui::MainWindow* ui() const { return ui_.get(); }
  Desktop& desktop() const { return desktop_; }
  ItemListModel* model() const { return model_; }
  // The rows as the list shows them, sorted on a header click; model() keeps the order
  // in which they were added, which the workers' row indexes refer to.
  ItemSortModel* shown_model() const { return shown_; }

  // --- item list ---
  void add_item_rows(std::vector<ItemRow*> rows);  // takes ownership
  void add_item_row(ItemRow* row) { add_item_rows({row}); }
  // Indexes are the model's (the order rows were added), whatever the list's sorting.
  // The row at index, or null; it stays the list's.
  const ItemRow* item_row_at(int index) const;
  void set_row_state(int index, ItemRowState state);
  int row_count() const;
  int selected_count() const;
  // The first selected row as the list shows them; -1 when none.
  int first_selected_row() const;
  void ensure_row_visible(int index);
  void delete_selected_rows();
  void clear_item_rows();
  void select_all_rows();
  void invert_selection();

  // --- status bar, progress bar, log ---
  void update_item_count_text();
  void set_status_part1(const QString& text);
  QString status_part0_text() const;
  QString status_part1_text() const;
  void update_command_states();
  void set_progress_range(int maximum);
  void set_progress_pos(int position);
  void log_line(const QString& text) { log_lines({text}); }
  // Appends the lines at once, each with the time of day.
  void log_lines(const QStringList& lines);
  // Characters in the log as the 131072-character rule counts them (a line end is two).
  int log_length() const { return logLength_; }

  // --- options and job buttons ---
  bool is_checked(Option option) const;
  void show_job_buttons(bool jobRunning);
  void set_pause_button_text(const QString& text);
  void enable_pause_stop(bool enabled);
  void enable_close(bool enabled);
  bool close_enabled() const { return closeEnabled_; }

  // --- the package job's events, shown (on the GUI thread) ---
  void job_started(int items);
  void job_item_started(int index);
  void job_item_ended(const ItemReport& report);
  void job_package_writing();
  void job_ended(const DownloadJobResult& result);
  // The bar's text ("143/600", then the time left) and the status bar's right part
  // during a job (items done, pictures failed, time taken).
  QString progress_text() const;
  QString job_status_text() const;

  // --- commands ---
  void add_items();
  void add_category();
  void export_addresses();
  void generate();
  void pause_or_continue();
  void stop();
  void open_selected_item_page();
  void create_desktop_shortcut();
  void show_about();
  void open_site();
  void open_usage_help();

  // What happens when the item address button is pressed; the item address dialog
  // installs itself here (the window does not know the intake subsystem).
  void set_add_items_handler(std::function<void()> handler) { addItems_ = std::move(handler); }
  // The same for the category button, which stays disabled while no handler is set.
  void set_add_category_handler(std::function<void()> handler) {
    addCategory_ = std::move(handler);
    update_command_states();
  }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handle_close_request();
  // Idle: the program ends now. Stopping: the worker ends it once the package is written.
  // False in the other states, where the stop question comes first.
  bool close_without_question(int state);
  void stop_for_close(MsgAnswer answer);
  // The stop question, asked only of a job that is running or paused and has not passed
  // its last item; the job holds while it is open. nullopt: not asked.
  std::optional<MsgAnswer> ask_stop_question();
  // Acts on the answer: Yes and No stop the job (keeping a package or not), Cancel lets
  // it go on as it was.
  void answer_stop_question(MsgAnswer answer);
  // Places the controls for the client area's size.
  void lay_out_controls();
  // Tab order, the list's keys and the commands' shortcuts.
  void set_up_keyboard();
  // Moves the current row to the list's first or last row, selecting it alone.
  void go_to_row(int shownRow);
  // The selected rows as model indexes.
  std::vector<int> selected_rows() const;

  Desktop& desktop_;
  std::unique_ptr<Ui::MainWindow> ui_;
  ItemListModel* model_ = nullptr;
  ItemSortModel* shown_ = nullptr;
  // Every control with its place at the window's smallest size.
  std::vector<std::pair<QWidget*, QRect>> designed_;
  QLabel* statusPart0_ = nullptr;
  QLabel* statusPart1_ = nullptr;
  int logLength_ = 0;
  bool closeEnabled_ = true;
  bool editorClosing_ = false;  // an edit has just ended
  std::function<void()> addItems_;
  std::function<void()> addCategory_;
  JobRunner jobRunner_;
  // The running job's events, reaching this window on the GUI thread.
  std::unique_ptr<PackageJobEvents> jobEvents_;
  // The job's counts as its events tell them; jobItems_ < 0: no job since start-up.
  int jobItems_ = -1;
  int jobDone_ = 0;
  int jobPosition_ = 0;         // the bar's value once it is next set
  bool jobBarPending_ = false;  // the bar is set when the events of this moment are in
  std::set<std::string> jobFailedPictures_;
  QElapsedTimer jobClock_;
  QTimer* jobTicker_ = nullptr;
  // Shows the job's progress on the bar and in the status bar.
  void show_job_progress();
  void show_job_position();
};

}  // namespace zuzi
