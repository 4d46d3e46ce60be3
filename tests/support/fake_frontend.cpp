/*
 * Plays the part of the window in tests, with one mutex guarding the call list, the rows and the
 * scripted answers. Most operations change or read their state under the lock, release it and then
 * go through record, which stores the call and runs the test's hook. The mutex is not recursive,
 * so record must never be called while it is held. Reading, editing or counting rows and setting a
 * row's state leave no record. notify_dialog, usually on a worker's thread, wakes a test that
 * sleeps in wait_for_notification.
 */
#include "support/fake_frontend.h"

#include <algorithm>

namespace zuzi {

FakeFrontend::FakeFrontend() = default;

FakeFrontend::~FakeFrontend() {
  // The rows are owned here, whichever of the two add methods brought them in. No lock is taken,
  // so other threads must be done with the object by now.
  for (ItemRow* row : rows_) item_row_free(row);
}

void FakeFrontend::push_answer(MsgAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

void FakeFrontend::set_default_answer(MsgAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultAnswer_ = answer;
}

void FakeFrontend::push_save_path(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A nullopt keeps its place in the queue: pushing nullopt and then a path cancels the first
  // question and answers the second.
  savePaths_.push_back(std::move(path));
}

void FakeFrontend::set_checked(Option option, bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The option's number is the index into checked_, which has four places, so it must lie between
  // 0 and 3.
  checked_[static_cast<int>(option)] = checked;
}

void FakeFrontend::set_shell_result(bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  shellResult_ = ok;
}

void FakeFrontend::set_on_call(std::function<void(const FrontendCall&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  onCall_ = std::move(hook);
}

void FakeFrontend::add_row_for_test(const char* numId, const char* titleGbk, const char* priceGbk) {
  ItemRow* row = item_row_new(numId, titleGbk, priceGbk);
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.push_back(row);
}

std::vector<FrontendCall> FakeFrontend::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a test can look through it while a worker goes on adding calls.
  return calls_;
}

std::vector<std::string> FakeFrontend::log_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const FrontendCall& c : calls_) {
    if (c.op == "log_line") lines.push_back(c.text);
  }
  return lines;
}

std::vector<MessageBoxCall> FakeFrontend::message_boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::vector<int> FakeFrontend::notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

int FakeFrontend::count(const std::string& op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A name that was never recorded counts as 0, and so does a misspelt one.
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const FrontendCall& c) { return c.op == op; }));
}

std::string FakeFrontend::status_part1() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusPart1_;
}

std::string FakeFrontend::item_count_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return itemCountText_;
}

std::vector<FakeFrontend::RowCopy> FakeFrontend::rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RowCopy> out;
  // RowCopy holds its own strings, so the result stays valid after a row is edited or freed.
  for (const ItemRow* r : rows_) out.push_back({r->numId, r->title, r->price, r->state});
  return out;
}

int FakeFrontend::wait_for_notification(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a notification that came earlier is returned at
  // once, and a wake-up without a new one goes back to waiting.
  if (!notified_.wait_for(lock, timeout,
                          [&] { return notifications_.size() > notificationsTaken_; })) {
    return 0;
  }
  // notificationsTaken_ is the index of the first code not yet handed out. With 1025 and 1026
  // stored, the first wait returns 1025 and the next 1026.
  return notifications_[notificationsTaken_++];
}

void FakeFrontend::record(std::string op, std::string_view text, int number) {
  std::function<void(const FrontendCall&)> hook;
  FrontendCall call{std::move(op), std::string(text), number};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    // The hook is copied under the lock and run after it is released. It can therefore call back
    // into this object without a deadlock, and set_on_call may replace it meanwhile.
    hook = onCall_;
  }
  if (hook) hook(call);
}

void FakeFrontend::log_line(std::string_view textUtf8) { record("log_line", textUtf8, 0); }

void FakeFrontend::add_item_row(ItemRow* row) {
  std::string numId;
  int index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(row);
    // The id and index are taken while the lock is held, because another thread may add or edit
    // rows as soon as it is free. The first row has index 0.
    numId = row->numId;
    index = static_cast<int>(rows_.size()) - 1;
  }
  record("add_item_row", numId, index);
}

bool FakeFrontend::item_row_at(int index, ItemRow* copy) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index out of range returns false and leaves the caller's copy untouched.
  if (index < 0 || index >= static_cast<int>(rows_.size())) return false;
  *copy = *rows_[index];
  return true;
}

void FakeFrontend::edit_row(int index, const std::function<void(ItemRow*)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The edit runs with the lock held, so it must not call any method of this frontend that locks.
  // An index out of range is ignored.
  if (index >= 0 && index < static_cast<int>(rows_.size())) edit(rows_[index]);
}

void FakeFrontend::set_row_state(int index, ItemRowState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= 0 && index < static_cast<int>(rows_.size())) rows_[index]->state = state;
}

int FakeFrontend::row_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(rows_.size());
}

void FakeFrontend::update_item_count_text() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    itemCountText_ = std::to_string(rows_.size()) + " 个宝贝";
    // Copied so that the recorded text is the one set here, even if another thread updates the
    // count before record runs.
    text = itemCountText_;
  }
  record("update_item_count_text", text, 0);
}

void FakeFrontend::set_status_part1(std::string_view textUtf8) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statusPart1_ = textUtf8;
  }
  record("set_status_part1", textUtf8, 0);
}

void FakeFrontend::update_command_states() { record("update_command_states", "", 0); }

bool FakeFrontend::is_checked(Option option) {
  bool value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read before the hook runs, so a hook that calls set_checked changes the next question and
    // not this one.
    value = checked_[static_cast<int>(option)];
  }
  record("is_checked", "", static_cast<int>(option));
  return value;
}

MsgAnswer FakeFrontend::message_box(Owner owner, std::string_view textUtf8,
                                    std::string_view captionUtf8, MsgButtons buttons,
                                    MsgIcon icon) {
  MsgAnswer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each box uses up one queued answer. With a single answer pushed, the first box gets it and
    // the second gets the default.
    if (answers_.empty()) {
      answer = defaultAnswer_;
    } else {
      answer = answers_.front();
      answers_.pop_front();
    }
    // Stored before record, so the hook already finds this box in message_boxes().
    boxes_.push_back(
        {owner, std::string(textUtf8), std::string(captionUtf8), buttons, icon, answer});
  }
  record("message_box", textUtf8, static_cast<int>(answer));
  return answer;
}

bool FakeFrontend::save_file_dialog(Owner, std::string_view titleUtf8, std::string_view,
                                    std::string_view, std::string_view, std::string* path) {
  std::optional<std::string> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!savePaths_.empty()) {
      answer = savePaths_.front();
      savePaths_.pop_front();
    }
  }
  // The number is 1 for a path and 0 for a cancel; the path itself is not recorded.
  record("save_file_dialog", titleUtf8, answer ? 1 : 0);
  if (!answer) return false;
  // path is written only on success and may be null when the caller wants just the yes or no.
  if (path != nullptr) *path = *answer;
  return true;
}

void FakeFrontend::notify_dialog(Owner owner, int code) {
  // Recorded before the code is queued, so when a wait returns, this call is already in calls()
  // and its hook has finished.
  record("notify_dialog",
         owner == Owner::kItemDialog       ? "item_dialog"
         : owner == Owner::kCategoryDialog ? "category_dialog"
                                           : "main_window",
         code);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back(code);
  }
  notified_.notify_all();
}

bool FakeFrontend::open_url(const std::string& url) {
  // Here record comes first, so a hook can still change the result of this very call with
  // set_shell_result. The lock has to wait until record has returned, since record takes it too.
  record("open_url", url, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  return shellResult_;
}

}  // namespace zuzi
