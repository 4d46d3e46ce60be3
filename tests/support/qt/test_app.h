// For window tests: one QApplication for the whole test program, created before the
// first test with HOME, XDG_* and ZUZI_HOME pointed at a temporary folder of its own
// (removed at the end), no session bus, the program's look, and WebEngine prepared as
// the desktop program prepares it.
#pragma once

#include <QObject>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

namespace zuzi::test {

// Registers the application environment with GoogleTest; call from a static
// initialiser of the test file: `const bool kApp = zuzi::test::use_qt_test_app();`.
bool use_qt_test_app();

// The temporary folder that holds HOME, the XDG folders and ZUZI_HOME ("home/", "xdg-*/",
// "state/" below it).
const std::string& qt_test_root();

// Runs the event loop until done() holds or the safety time-out passes; true when it holds.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds safetyTimeout = std::chrono::seconds(60));

// Runs action (once, from the event loop) each time widget is shown, e.g. to act in
// a window shown modally. Removed with the returned object.
class OnShown : public QObject {
 public:
  OnShown(QWidget* widget, std::function<void()> action);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  std::function<void()> action_;
};

}  // namespace zuzi::test
