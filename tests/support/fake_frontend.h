// A recording Frontend for tests: every call is kept in order, list rows live in
// memory (owned here), message boxes and save questions are answered from a script,
// and the 1025/1026 notification can be awaited. Safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/frontend.h"

namespace zuzi {

// One recorded call. `op` is the operation's name ("log_line", "add_item_row",
// "message_box", "notify_dialog", ...); `text` its text argument (for add_item_row the
// row's numId); `number` its number argument (index, code, maximum, 1/0 for flags).
struct FrontendCall {
  std::string op;
  std::string text;
  int number = 0;
};

struct MessageBoxCall {
  Owner owner;
  std::string text;
  std::string caption;
  MsgButtons buttons;
  MsgIcon icon;
  MsgAnswer answer;
};

class FakeFrontend : public Frontend {
 public:
  FakeFrontend();
  ~FakeFrontend() override;
  FakeFrontend(const FakeFrontend&) = delete;
  FakeFrontend& operator=(const FakeFrontend&) = delete;

  // --- script ---
  // Answers for the next message boxes, in order; when the queue is empty the
  // default answer (kCancel unless set) is given.
  void push_answer(MsgAnswer answer);
  void set_default_answer(MsgAnswer answer);
  // Answers for the next save-file questions: a path, or nullopt for cancel.
  // With the queue empty the question is cancelled.
  void push_save_path(std::optional<std::string> path);
  void set_checked(Option option, bool checked);
  void set_shell_result(bool ok);
  // Called after each call has been recorded, on the caller's thread, with no lock
  // held; lets a test act at an exact point of a worker's run (e.g. ask for a stop).
  void set_on_call(std::function<void(const FrontendCall&)> hook);

  // Records a call that reached the test another way (a job's events), in order with
  // the rest and seen by the hook.
  void record(std::string op, std::string_view text, int number);

  // Puts a row in the list without recording a call (test set-up).
  void add_row_for_test(const char* numId, const char* titleGbk, const char* priceGbk);

  // --- what happened ---
  std::vector<FrontendCall> calls() const;
  std::vector<std::string> log_lines() const;
  std::vector<MessageBoxCall> message_boxes() const;
  std::vector<int> notifications() const;
  int count(const std::string& op) const;
  std::string status_part1() const;
  std::string item_count_text() const;
  // Copies of the rows' numId, title (GBK) and price (GBK).
  struct RowCopy {
    std::string numId, title, price;
    int state;
  };
  std::vector<RowCopy> rows() const;
  // Waits until a notify_dialog call has come (one not yet taken by an earlier wait)
  // and returns its code; 0 when the time-out (a safety net) passed first.
  int wait_for_notification(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // --- Frontend ---
  void log_line(std::string_view textUtf8) override;
  void add_item_row(ItemRow* row) override;
  bool item_row_at(int index, ItemRow* copy) override;
  void set_row_state(int index, ItemRowState state) override;
  // Changes the row at index in place, as the window's edits do.
  void edit_row(int index, const std::function<void(ItemRow*)>& edit);
  int row_count() override;
  void update_item_count_text() override;
  void set_status_part1(std::string_view textUtf8) override;
  void update_command_states() override;
  bool is_checked(Option option) override;
  MsgAnswer message_box(Owner owner, std::string_view textUtf8, std::string_view captionUtf8,
                        MsgButtons buttons, MsgIcon icon) override;
  bool save_file_dialog(Owner owner, std::string_view titleUtf8, std::string_view filterName,
                        std::string_view filterPattern, std::string_view defaultExt,
                        std::string* path) override;
  void notify_dialog(Owner owner, int code) override;
  bool open_url(const std::string& url) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable notified_;
  std::vector<FrontendCall> calls_;
  std::vector<MessageBoxCall> boxes_;
  std::vector<int> notifications_;
  size_t notificationsTaken_ = 0;
  std::vector<ItemRow*> rows_;
  std::deque<MsgAnswer> answers_;
  MsgAnswer defaultAnswer_ = MsgAnswer::kCancel;
  std::deque<std::optional<std::string>> savePaths_;
  bool checked_[4] = {true, true, true, true};
  bool shellResult_ = true;
  std::string statusPart1_;
  std::string itemCountText_ = "0 个宝贝";
  std::function<void(const FrontendCall&)> onCall_;
};

// Installs a frontend for the life of the scope (and routes log_line to it).
class ScopedFrontend {
 public:
  explicit ScopedFrontend(Frontend* f) { set_frontend(f); }
  ~ScopedFrontend() { set_frontend(nullptr); }
  ScopedFrontend(const ScopedFrontend&) = delete;
  ScopedFrontend& operator=(const ScopedFrontend&) = delete;
};

}  // namespace zuzi
