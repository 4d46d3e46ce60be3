// A Desktop for window tests: each service answers through the function a test sets
// (a person's answer, a recorded shell call, a recorded end of the program); a service
// left unset does what the real desktop does.
#pragma once

#include <functional>
#include <string>

#include "gui/desktop.h"

namespace zuzi::test {

class TestDesktop : public Desktop {
 public:
  std::function<MsgAnswer(const MessageBoxRequest&)> onMessageBox;
  std::function<bool(const SaveDialogRequest&, std::string* path)> onSaveDialog;
  std::function<bool(const SaveDialogRequest&, std::string* path)> onOpenDialog;
  // what: "open_url" or "show_in_file_manager"
  std::function<bool(const std::string& what, const std::string& argument)> onShell;
  std::function<void(int code)> onEnd;

  MsgAnswer message_box(QWidget* owner, const MessageBoxRequest& request) override {
    return onMessageBox ? onMessageBox(request) : Desktop::message_box(owner, request);
  }
  bool save_dialog(QWidget* owner, const SaveDialogRequest& request, std::string* path) override {
    return onSaveDialog ? onSaveDialog(request, path) : Desktop::save_dialog(owner, request, path);
  }
  bool open_dialog(QWidget* owner, const SaveDialogRequest& request, std::string* path) override {
    return onOpenDialog ? onOpenDialog(request, path) : Desktop::open_dialog(owner, request, path);
  }
  bool open_url(const std::string& address) override {
    return onShell ? onShell("open_url", address) : Desktop::open_url(address);
  }
  bool show_in_file_manager(const std::string& path) override {
    return onShell ? onShell("show_in_file_manager", path) : Desktop::show_in_file_manager(path);
  }
  void end_program(int code) override {
    if (onEnd) {
      onEnd(code);
    } else {
      Desktop::end_program(code);
    }
  }
};

}  // namespace zuzi::test
