// For the window tests: one QApplication for the whole test program, made on first use
// with the program's look, after HOME and the XDG folders have been pointed at a
// temporary folder (removed at exit), so that nothing a window does lands in the
// machine's real ones. The tests run with QT_QPA_PLATFORM=offscreen (set by CTest and
// here when unset). Header-only: only the window tests include it.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "app/main_window.h"

namespace zuzi::test {

class QtTestApp {
 public:
  static QApplication* get() {
    static QtTestApp instance;
    return instance.app_;
  }
  // The temporary folder that HOME names.
  static std::string home() {
    get();
    return home_path();
  }

 private:
  QtTestApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuzi-gui-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) home_path() = pattern;
    const std::string& h = home_path();
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    app_ = new QApplication(argc_, argv_);
    apply_program_look();
  }
  ~QtTestApp() {
    // The application is left to the process end: windows of static tests may outlive
    // this object.
    std::error_code ec;
    if (!home_path().empty()) std::filesystem::remove_all(home_path(), ec);
  }
  static std::string& home_path() {
    static std::string path;
    return path;
  }

  int argc_ = 1;
  char name_[16] = "zuzi-gui-test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

// Runs the event loop until the condition holds; false when the safety time-out passed.
inline bool process_events_until(const std::function<bool()>& condition, int timeoutMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace zuzi::test
