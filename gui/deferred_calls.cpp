#include "gui/deferred_calls.h"

#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace zuzi {

void DeferredCalls::post(std::function<void()> call) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (!schedule) return;
  // The timer is started on the context's thread; both the posted start and the timer
  // are dropped with the context.
  QObject* context = context_;
  QMetaObject::invokeMethod(
      context, [this, context] { QTimer::singleShot(kGathering, context, [this] { run_now(); }); },
      Qt::QueuedConnection);
}

void DeferredCalls::run_now() {
  // Calls that a call posts run in the next round, after the gathering time.
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.swap(calls_);
    scheduled_ = false;
  }
  for (std::function<void()>& call : calls) call();
}

}  // namespace zuzi
