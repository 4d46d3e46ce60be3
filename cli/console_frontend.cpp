/*
 * Stands in for a main window on a terminal: rows and status text stay in memory, log entries and
 * message boxes become text on one stream, and questions are answered from stored choices or a
 * callback. mutex_ guards the state and writeMutex_ the stream; no method holds both, so slow
 * output does not hold up row access. Beside the class, a SIGINT handler shares three atomics with
 * normal code, which are set before it is installed and cleared after it is removed.
 */
#include "cli/console_frontend.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "util/log.h"
#include "util/text.h"

namespace zuzi::cli {
namespace {

const char* answer_name(MsgAnswer a) {
  switch (a) {
    case MsgAnswer::kOk:
      return "确定";
    case MsgAnswer::kYes:
      return "是";
    case MsgAnswer::kNo:
      return "否";
    case MsgAnswer::kCancel:
      return "取消";
  }
  return "";
}

std::atomic<int> g_interrupts{0};
std::atomic<InterruptCallback> g_onFirst{nullptr};
std::atomic<const char*> g_notice{nullptr};

extern "C" void on_sigint(int) {
  // fetch_add returns the count before this signal, so the first Ctrl+C gives n = 1 and goes on,
  // and the second gives n = 2 and ends the process. _exit skips destructors and stdio flushing,
  // which could deadlock inside a handler.
  int n = g_interrupts.fetch_add(1) + 1;
  if (n >= 2) _exit(130);
  // The stop is in place before the notice says so.
  InterruptCallback cb = g_onFirst.load();
  if (cb != nullptr) cb();
  const char* notice = g_notice.load();
  if (notice != nullptr) {
    // Uses write because stdio is not async-signal-safe: the signal may have interrupted a thread
    // inside it.
    ssize_t ignored = write(STDERR_FILENO, notice, std::strlen(notice));
    (void)ignored;
  }
}

}  // namespace

std::string format_log_entry(std::string_view timeText, std::string_view textUtf8) {
  std::string out;
  out.reserve(textUtf8.size() + timeText.size() + 2);
  out.append(timeText).append(" ");
  size_t start = 0;
  // With the time "12:00:00", "a\r\nb\n" gives "12:00:00 a\nb\n": the first pass finds "a\r" and
  // drops the '\r', the second takes "b" and stops because start has reached the end. An empty
  // text still gives one line.
  while (true) {
    size_t nl = textUtf8.find('\n', start);
    std::string_view piece =
        textUtf8.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.append(piece).append("\n");
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    if (start == textUtf8.size()) break;  // a trailing break ends the entry
  }
  return out;
}

ConsoleFrontend::ConsoleFrontend(std::FILE* err) : err_(err) {}

// Frees the rows taken over in add_item_row. No lock is taken, so no other thread may still be
// using the frontend.
ConsoleFrontend::~ConsoleFrontend() {
  for (ItemRow* row : rows_) item_row_free(row);
}

void ConsoleFrontend::set_answer(MsgButtons buttons, MsgAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (buttons) {
    case MsgButtons::kOk:
      okAnswer_ = answer;
      break;
    case MsgButtons::kYesNo:
      yesNoAnswer_ = answer;
      break;
    case MsgButtons::kYesNoCancel:
      yesNoCancelAnswer_ = answer;
      break;
  }
}

void ConsoleFrontend::set_answer_function(AnswerFn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerFn_ = std::move(fn);
}

std::vector<ItemRow> ConsoleFrontend::rows_snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ItemRow> copies;
  copies.reserve(rows_.size());
  for (const ItemRow* row : rows_) copies.push_back(*row);
  return copies;
}

std::string ConsoleFrontend::status_part1() {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusPart1_;
}

void ConsoleFrontend::write_err(const std::string& text) {
  if (err_ == nullptr) return;
  // One lock around write and flush keeps entries from different threads whole.
  std::lock_guard<std::mutex> lock(writeMutex_);
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

void ConsoleFrontend::log_line(std::string_view textUtf8) {
  char time[9];
  time_of_day_text(time, sizeof time);
  write_err(format_log_entry(time, textUtf8));
}

void ConsoleFrontend::add_item_row(ItemRow* row) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.push_back(row);
}

// Rows are only appended, so an index that was valid once stays valid. One outside the list leaves
// *copy untouched.
bool ConsoleFrontend::item_row_at(int index, ItemRow* copy) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(rows_.size())) return false;
  *copy = *rows_[index];
  return true;
}

void ConsoleFrontend::set_row_state(int index, ItemRowState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= 0 && index < static_cast<int>(rows_.size())) rows_[index]->state = state;
}

int ConsoleFrontend::row_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(rows_.size());
}

void ConsoleFrontend::update_item_count_text() {}

void ConsoleFrontend::set_status_part1(std::string_view textUtf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  statusPart1_ = textUtf8;
}

void ConsoleFrontend::update_command_states() {}

// The package job gets its options in its request; whatever else asks finds them on.
bool ConsoleFrontend::is_checked(Option) { return true; }

MsgAnswer ConsoleFrontend::message_box(Owner, std::string_view textUtf8,
                                       std::string_view captionUtf8, MsgButtons buttons, MsgIcon) {
  MsgAnswer answer;
  AnswerFn fn;
  {
    // The function is copied under the lock but called after its release, so it may call back into
    // this frontend without deadlocking on mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    fn = answerFn_;
    answer = buttons == MsgButtons::kOk      ? okAnswer_
             : buttons == MsgButtons::kYesNo ? yesNoAnswer_
                                             : yesNoCancelAnswer_;
  }
  if (fn) {
    MsgAnswer chosen;
    // A false return keeps the stored answer; chosen may then be unset and is not read.
    if (fn(textUtf8, captionUtf8, buttons, &chosen)) answer = chosen;
  }
  // A message may quote what a server sent: its controls are shown, never obeyed.
  std::string escaped;
  // textUtf8 becomes a view into escaped, which therefore has to live until the text is copied
  // below.
  if (escape_controls(textUtf8, &escaped)) textUtf8 = escaped;
  std::string text;
  text.append("[").append(captionUtf8).append("] ");
  for (char c : textUtf8) {
    if (c != '\r') text.push_back(c);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text.append("\n  -> ").append(answer_name(answer)).append("\n");
  write_err(text);
  return answer;
}

// No command asks where to save: the package job is told in its request.
bool ConsoleFrontend::save_file_dialog(Owner, std::string_view, std::string_view, std::string_view,
                                       std::string_view, std::string*) {
  return false;
}

void ConsoleFrontend::notify_dialog(Owner, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastNotification_ = code;
}

int ConsoleFrontend::last_notification() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastNotification_;
}

bool ConsoleFrontend::open_url(const std::string& url) {
  write_err("open: " + url + "\n");
  return true;
}

void install_interrupt_handler(InterruptCallback onFirst, const char* noticeUtf8) {
  // Count, callback and notice are stored before sigaction, so the first signal already finds
  // them.
  g_interrupts.store(0);
  g_onFirst.store(onFirst);
  g_notice.store(noticeUtf8);
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  // System calls interrupted by SIGINT are resumed where the system allows it, instead of failing
  // with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

void remove_interrupt_handler() {
  // The default action comes back first, so a new SIGINT no longer enters the handler while its
  // callback and notice are being cleared.
  std::signal(SIGINT, SIG_DFL);
  g_onFirst.store(nullptr);
  g_notice.store(nullptr);
  g_interrupts.store(0);
}

int interrupt_count() { return g_interrupts.load(); }

}  // namespace zuzi::cli
