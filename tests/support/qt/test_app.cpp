#include "support/qt/test_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "gui/browser_window.h"
#include "gui/look.h"

namespace zuzi::test {
namespace {

std::string g_root;

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zuzi-qt-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    g_root = made;
    // A child run of the same program may be handed a state folder to share.
    const char* sharedState = std::getenv("ZUZI_TEST_SHARED_STATE");
    const std::string state =
        sharedState != nullptr && *sharedState != '\0' ? sharedState : g_root + "/state";
    for (const auto& [name, folder] :
         {std::pair{"HOME", g_root + "/home"}, std::pair{"XDG_CONFIG_HOME", g_root + "/xdg-config"},
          std::pair{"XDG_DATA_HOME", g_root + "/xdg-data"},
          std::pair{"XDG_CACHE_HOME", g_root + "/xdg-cache"},
          std::pair{"XDG_RUNTIME_DIR", g_root + "/xdg-runtime"}, std::pair{"ZUZI_HOME", state}}) {
      std::filesystem::create_directories(folder);
      setenv(name, folder.c_str(), 1);
    }
    std::filesystem::permissions(g_root + "/xdg-runtime", std::filesystem::perms::owner_all);
    // No session bus: nothing a test does reaches the desktop's services.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    prepare_web_engine();
    static int argc = 1;
    static char name[] = "zuzi-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    apply_program_look();
  }
  void TearDown() override {
    // The browser windows go before the application (their profiles need it).
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (qobject_cast<BrowserWindow*>(window) != nullptr) delete window;
    }
    app_.reset();
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
  }

 private:
  std::unique_ptr<QApplication> app_;
};

}  // namespace

bool use_qt_test_app() {
  ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
  return true;
}

const std::string& qt_test_root() { return g_root; }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds safetyTimeout) {
  // An event loop of its own (not processEvents calls), as the program's loops are:
  // the browser delivers its work only to a running loop.
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(10);
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
  giveUp.start(static_cast<int>(safetyTimeout.count()));
  loop.exec();
  return done();
}

OnShown::OnShown(QWidget* widget, std::function<void()> action)
    : widget_(widget), action_(std::move(action)) {
  widget_->installEventFilter(this);
}

bool OnShown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_ && event->type() == QEvent::Show)
    QTimer::singleShot(0, this, [this] { action_(); });
  return false;
}

}  // namespace zuzi::test
