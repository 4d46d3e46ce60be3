// What the windows need from outside themselves: message boxes, the save dialog, the
// shell (the user's browser, the file manager), the end of the program and worker
// threads. The windows and the Qt frontend are given one at construction; the real one
// serves the program, and window tests hand in one that answers for a person.
#pragma once

#include <functional>
#include <string>

#include "core/frontend.h"

class QWidget;

namespace zuzi {

// Button labels of a message box, in the order Yes, No, Cancel (Ok uses the first).
struct ButtonLabels {
  std::string yes = "是(&Y)";
  std::string no = "否(&N)";
  std::string cancel = "取消";
  std::string ok = "确定";
};

struct MessageBoxRequest {
  Owner owner = Owner::kMainWindow;
  std::string text;
  std::string caption;
  MsgButtons buttons = MsgButtons::kOk;
  MsgIcon icon = MsgIcon::kNone;
  ButtonLabels labels;
};

struct SaveDialogRequest {
  Owner owner = Owner::kMainWindow;
  std::string title;
  std::string filter;  // "文本文件 (*.txt)"
  std::string defaultExt;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A modal message box over owner (null: none); the button pressed, or what closing
  // the box means for its buttons (Ok, No, Cancel).
  virtual MsgAnswer message_box(QWidget* owner, const MessageBoxRequest& request);
  // Qt's own save dialog; false when cancelled, else *path holds the chosen file.
  virtual bool save_dialog(QWidget* owner, const SaveDialogRequest& request, std::string* path);
  // The same dialog choosing an existing file to open.
  virtual bool open_dialog(QWidget* owner, const SaveDialogRequest& request, std::string* path);
  // The address in the user's browser, without waiting for it.
  virtual bool open_url(const std::string& address);
  // The desktop's file manager showing the file, else its folder opened.
  virtual bool show_in_file_manager(const std::string& path);
  // Ends the program with the code (end_program); never returns there.
  virtual void end_program(int code);
  // Runs body on a detached thread of its own; false when no thread could be started.
  virtual bool start_thread(std::function<void()> body);
};

// The desktop of the running program.
Desktop& system_desktop();

// A worker thread that cannot be started: "启动工作线程失败" over the main window, then the
// program ends with -1.
void worker_start_failed(Desktop& desktop);

}  // namespace zuzi
