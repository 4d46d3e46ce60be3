// Calls posted from any thread that run on the GUI thread together, in the order they
// were posted, a short while after the first of them. A job that sends thousands of
// small changes a second then repaints the window, and tells a screen reader, a few
// dozen times a second instead of once a change, and leaves the processor to the job.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace zuzi {

class DeferredCalls {
 public:
  // How long the first call waits for others to join it.
  static constexpr std::chrono::milliseconds kGathering{100};

  // The calls run on context's thread, and go with it.
  explicit DeferredCalls(QObject* context) : context_(context) {}
  DeferredCalls(const DeferredCalls&) = delete;
  DeferredCalls& operator=(const DeferredCalls&) = delete;

  // Any thread: call runs after the calls posted before it.
  void post(std::function<void()> call);
  // The context's thread: runs the calls waiting, now.
  void run_now();

 private:
  QObject* context_;
  std::mutex mutex_;
  std::vector<std::function<void()>> calls_;
  bool scheduled_ = false;
};

}  // namespace zuzi
