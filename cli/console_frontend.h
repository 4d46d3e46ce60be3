// The Frontend of zuzi-cli: log lines and messages go to standard error, list rows
// are kept in memory and message boxes are answered from the command's flags (the
// package job's options and path come in its request, not from here). Safe to call
// from any thread.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/frontend.h"

namespace zuzi::cli {

class ConsoleFrontend : public Frontend {
 public:
  // err receives log lines ("HH:MM:SS text", one line per line of the text) and
  // message boxes; it is not owned.
  explicit ConsoleFrontend(std::FILE* err = stderr);
  ~ConsoleFrontend() override;
  ConsoleFrontend(const ConsoleFrontend&) = delete;
  ConsoleFrontend& operator=(const ConsoleFrontend&) = delete;

  // The answer given to every message box with these buttons. Defaults: kOk for
  // kOk, kNo for kYesNo, kNo for kYesNoCancel (the retry/skip/cancel question: skip).
  void set_answer(MsgButtons buttons, MsgAnswer answer);
  // Overrides set_answer for the boxes it answers: returns true and sets *answer.
  using AnswerFn = std::function<bool(std::string_view textUtf8, std::string_view captionUtf8,
                                      MsgButtons buttons, MsgAnswer* answer)>;
  void set_answer_function(AnswerFn fn);

  // Rows, in list order. The pointers stay owned by this frontend.
  std::vector<ItemRow> rows_snapshot();
  std::string status_part1();
  // The code of the last notify_dialog call (1025 / 1026), 0 when none came.
  int last_notification();

  void log_line(std::string_view textUtf8) override;
  void add_item_row(ItemRow* row) override;
  bool item_row_at(int index, ItemRow* copy) override;
  void set_row_state(int index, ItemRowState state) override;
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
  void write_err(const std::string& text);

  std::FILE* err_;
  std::mutex mutex_;
  std::mutex writeMutex_;
  std::vector<ItemRow*> rows_;
  MsgAnswer okAnswer_ = MsgAnswer::kOk;
  MsgAnswer yesNoAnswer_ = MsgAnswer::kNo;
  MsgAnswer yesNoCancelAnswer_ = MsgAnswer::kNo;
  AnswerFn answerFn_;
  std::string statusPart1_;
  int lastNotification_ = 0;
};

// "HH:MM:SS text" lines for a log entry: a text with line breaks ("\r\n" or "\n")
// gives one line per piece, each ending in "\n"; the time stands on the first only.
std::string format_log_entry(std::string_view timeText, std::string_view textUtf8);

// Two-stage Ctrl+C. The first SIGINT writes the notice (when not null) to standard
// error and calls onFirst, which runs inside the signal handler and so must only
// store to lock-free atomics; a second SIGINT ends the process at once with 130.
using InterruptCallback = void (*)();
void install_interrupt_handler(InterruptCallback onFirst, const char* noticeUtf8);
// Restores the default SIGINT action and forgets the count.
void remove_interrupt_handler();
// How many SIGINTs arrived since the handler was installed.
int interrupt_count();

}  // namespace zuzi::cli
