#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdlib>
#include <string>

#include "core/process.h"
#include "gui/browser_host.h"

// The context every shared GL context of the program shares with. QGuiApplication makes
// it at its start when contexts are shared from the beginning; WebEngine reads it when it
// starts. Qt's own, exported for WebEngine.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

// Defined when the browser window is linked into the program rather than loaded.
#pragma weak zuzi_make_browser_window

namespace zuzi {
namespace {

using BrowserFactory = BrowserHost* (*)(QWidget* owner, Desktop& desktop);

constexpr char kPluginName[] = "zuzi-browser.so";

// Shares GL contexts from now on, as WebEngine needs, with the context the others share
// made now: under a software GL it takes tens of megabytes, which a program that never
// opens a browser does not spend.
bool share_gl_contexts(std::string* error) {
  if (qt_gl_global_share_context() != nullptr) return true;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* context = new QOpenGLContext;  // kept for the life of the program
  context->setFormat(QSurfaceFormat::defaultFormat());
  if (!context->create()) {
    delete context;
    *error = "无法创建浏览器需要的 OpenGL 环境";
    return false;
  }
  qt_gl_set_global_share_context(context);
  return true;
}

// The plugin beside the program (a build folder, a portable folder), else where an
// installed program's is: PREFIX/lib/zuzi/plugins for a program in PREFIX/bin.
BrowserFactory load_plugin(std::string* error) {
  const std::string folder = program_folder();
  std::string tried;
  for (const std::string& path :
       {folder + "/" + kPluginName, folder + "/../lib/zuzi/plugins/" + kPluginName}) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      tried += std::string("\n") + (why != nullptr ? why : path);
      continue;
    }
    if (void* entry = ::dlsym(handle, "zuzi_make_browser_window")) {
      return reinterpret_cast<BrowserFactory>(entry);
    }
    tried += "\n" + path + ": zuzi_make_browser_window";
  }
  *error = "无法加载浏览器组件 " + std::string(kPluginName) + tried;
  return nullptr;
}

}  // namespace

void prepare_web_engine_environment() {
  // The sandbox needs an unprivileged user; as root it cannot start at all.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // The hidden window keeps loading pages and running their scripts at full speed.
  std::string flags;
  if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = existing;
  for (const char* flag :
       {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows"}) {
    if (flags.find(flag) != std::string::npos) continue;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  }
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

void prepare_web_engine() {
  prepare_web_engine_environment();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

BrowserHost* make_browser_window(QWidget* owner, Desktop& desktop, std::string* error) {
  if (&zuzi_make_browser_window != nullptr) return zuzi_make_browser_window(owner, desktop);
  static BrowserFactory factory = nullptr;
  // Starting WebEngine takes a moment the first time.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  struct CursorBack {
    ~CursorBack() { QGuiApplication::restoreOverrideCursor(); }
  } cursorBack;
  if (factory == nullptr) {
    if (!share_gl_contexts(error)) return nullptr;
    factory = load_plugin(error);
    if (factory == nullptr) return nullptr;
  }
  return factory(owner, desktop);
}

}  // namespace zuzi
