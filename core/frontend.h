// The one way workers reach "the main window": the item list, the log, the status
// bar, the options, message boxes, the save question and the user's browser. The
// package job reports its own progress as events (package/download_worker.h).
// Implementations: Qt (calls from a worker run on the GUI thread and the worker
// waits), console (zuzi-cli) and a recording fake for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/item_row.h"

namespace zuzi {

enum class Option { kProperties = 0, kSkuImages = 1, kMobileDesc = 2, kRemoveLinks = 3 };

enum class MsgButtons { kOk, kYesNo, kYesNoCancel };
enum class MsgIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class MsgAnswer { kOk, kYes, kNo, kCancel };

// Who owns a message box, and who receives a worker's closing notification. kNone:
// a box without owner (start-up, before the main window exists).
enum class Owner { kMainWindow, kItemDialog, kCategoryDialog, kNone };

// Closing notifications of the item loading worker to the dialog that started it.
constexpr int kNotifyLoadDone = 1025;
constexpr int kNotifyLoadStopped = 1026;

class Frontend {
 public:
  virtual ~Frontend() = default;

  // Activity log: one time-stamped line (text UTF-8).
  virtual void log_line(std::string_view textUtf8) = 0;

  // Item list. add_item_row takes ownership of the record. item_row_at copies the row
  // at index into *copy (false when there is none): the list keeps its rows, and a
  // worker changes a row only through set_row_state.
  virtual void add_item_row(ItemRow* row) = 0;
  virtual bool item_row_at(int index, ItemRow* copy) = 0;
  virtual int row_count() = 0;
  virtual void set_row_state(int index, ItemRowState state) = 0;
  // Copies of all rows, in order, read at one moment.
  virtual std::vector<ItemRow> item_rows();

  // Status bar.
  virtual void update_item_count_text() = 0;
  virtual void set_status_part1(std::string_view textUtf8) = 0;
  virtual void update_command_states() = 0;

  virtual bool is_checked(Option option) = 0;

  virtual MsgAnswer message_box(Owner owner, std::string_view textUtf8,
                                std::string_view captionUtf8, MsgButtons buttons, MsgIcon icon) = 0;

  // Save-file question: returns false on cancel; *path receives the chosen path.
  virtual bool save_file_dialog(Owner owner, std::string_view titleUtf8,
                                std::string_view filterName, std::string_view filterPattern,
                                std::string_view defaultExt, std::string* path) = 0;

  // 1025 / 1026 to the dialog that started the item loading worker.
  virtual void notify_dialog(Owner owner, int code) = 0;

  // The address in the user's browser (the update page).
  virtual bool open_url(const std::string& url) = 0;

  // Returns once everything sent so far has been shown (calls that are posted rather
  // than awaited); the process is about to end.
  virtual void drain() {}
};

// A frontend with nobody behind it: every operation does nothing, rows are released at
// once, options are on, questions are answered Cancel and the browser fails to open. Tools that
// need one or two real operations (benchmarks, fuzz targets) override just those.
class NullFrontend : public Frontend {
 public:
  void log_line(std::string_view) override {}
  void add_item_row(ItemRow* row) override { item_row_free(row); }
  bool item_row_at(int, ItemRow*) override { return false; }
  int row_count() override { return 0; }
  void set_row_state(int, ItemRowState) override {}
  void update_item_count_text() override {}
  void set_status_part1(std::string_view) override {}
  void update_command_states() override {}
  bool is_checked(Option) override { return true; }
  MsgAnswer message_box(Owner, std::string_view, std::string_view, MsgButtons, MsgIcon) override {
    return MsgAnswer::kCancel;
  }
  bool save_file_dialog(Owner, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string*) override {
    return false;
  }
  void notify_dialog(Owner, int) override {}
  bool open_url(const std::string&) override { return false; }
};

// The frontend of this process; installing one also routes log_line to it.
Frontend* frontend();
void set_frontend(Frontend* f);

}  // namespace zuzi
