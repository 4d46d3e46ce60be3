// The browser window as the rest of the window program sees it. The window itself
// (browser_window.h, on Qt WebEngine) is a plugin of its own, zuzi-browser.so beside the
// program, loaded the first time a browser window is asked for: WebEngine's libraries,
// its GL context and its processes cost the program nothing until then. Programs that
// link the window in (the window tests) get it directly.
#pragma once

#include <QWidget>
#include <string>

#include "gui/desktop.h"
#include "intake/html_view.h"

namespace zuzi {

class BrowserHost : public HtmlView {
 public:
  // The window, for raising, parenting and tests.
  virtual QWidget* widget() = 0;
  // Navigates directly to address when one is given, then shows the window until the
  // user closes it; returns at once when it is already shown so.
  virtual void open(const QString* address) = 0;
};

// Sets what WebEngine reads from the environment when it starts: the sandbox off when
// running as root (where it cannot work), background throttling of hidden pages off.
// Call before QApplication is created.
void prepare_web_engine_environment();

// The environment, and the GL contexts shared as WebEngine needs them, all before
// QApplication is created: for programs that link the window in.
void prepare_web_engine();

// A new browser window, a window of its own kept in front of owner (which may be
// null); the caller deletes it (its widget()). Loads the browser plugin first when it is not loaded
// yet. Null when it cannot be loaded; why is then in *error.
BrowserHost* make_browser_window(QWidget* owner, Desktop& desktop, std::string* error);

}  // namespace zuzi

// The plugin's one entry point; defined by browser_window.cpp.
extern "C" zuzi::BrowserHost* zuzi_make_browser_window(QWidget* owner, zuzi::Desktop& desktop);
