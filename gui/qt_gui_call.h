// Running a piece of code on the GUI thread from any thread, the way a worker's
// SendMessage reaches a window: on the GUI thread itself the code runs at once (a
// blocking queued call there would wait for itself); from another thread it is queued
// to the GUI thread and the caller waits until it has run.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <optional>
#include <type_traits>
#include <utility>

namespace zuzi {

// True on the thread that runs the Qt event loop (or when there is no application).
inline bool on_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// Runs f() on the GUI thread; returns when it has run.
template <class F>
void run_on_gui_thread(F&& f) {
  if (on_gui_thread()) {
    std::forward<F>(f)();
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&f] { f(); }, Qt::BlockingQueuedConnection);
}

// The same for a function with a result; the result is handed back to the caller.
template <class F>
auto call_on_gui_thread(F&& f) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    run_on_gui_thread(std::forward<F>(f));
  } else {
    std::optional<Result> result;
    run_on_gui_thread([&] { result.emplace(f()); });
    return std::move(*result);
  }
}

}  // namespace zuzi
