#include "package/picture_prefetch.h"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "package/image_normalise.h"
#include "util/image_fetch.h"

namespace zuzi {

PicturePrefetch::PicturePrefetch(int connections, std::function<bool()> held)
    : held_(std::move(held)) {
  if (connections < 1) connections = 1;
  threads_.reserve(static_cast<size_t>(connections));
  for (int i = 0; i < connections; ++i) threads_.emplace_back([this] { run_thread(); });
  // As many shrinking threads as cores, each picture on one of them (the image
  // library's own threads are limited to one), but no more than fetch.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int shrinkers = std::min(cores, connections);
  shrinkers_.reserve(static_cast<size_t>(shrinkers));
  for (int i = 0; i < shrinkers; ++i) shrinkers_.emplace_back([this] { run_shrinker(); });
}

PicturePrefetch::~PicturePrefetch() { finish(); }

void PicturePrefetch::queue(const PictureFetch& fetch) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_ || tasks_.count(fetch.path) != 0) return;
    auto task = std::make_unique<Task>();
    task->fetch = fetch;
    queue_.push_back(task.get());
    tasks_.emplace(fetch.path, std::move(task));
    ++pending_;
  }
  changed_.notify_all();
}

bool PicturePrefetch::known(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.count(path) != 0;
}

int PicturePrefetch::unfetched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(queue_.size()) + running_;
}

void PicturePrefetch::wake() {
  // Taken so that a waiter between its look and its wait cannot miss the call.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

int PicturePrefetch::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

PictureOutcome PicturePrefetch::take(const PictureFetch& fetch,
                                     const std::function<bool()>& stopping) {
  std::unique_lock<std::mutex> lock(mutex_);
  PictureOutcome cancelled;
  cancelled.cancelled = true;
  if (finishing_) return cancelled;
  auto found = tasks_.find(fetch.path);
  Task* task = nullptr;
  if (found == tasks_.end()) {
    auto fresh = std::make_unique<Task>();
    fresh->fetch = fetch;
    task = fresh.get();
    tasks_.emplace(fetch.path, std::move(fresh));
    queue_.push_front(task);
    ++pending_;
  } else {
    task = found->second.get();
    if (task->state == State::kTaken) {
      // Asked for again: fetched again.
      task->state = State::kQueued;
      task->outcome = PictureOutcome();
      queue_.push_front(task);
      ++pending_;
    } else if (task->state == State::kQueued || task->state == State::kShrinking) {
      // Needed now: ahead of the pictures fetched in advance.
      // (A picture being shrunk right now is in neither queue.)
      std::deque<Task*>& queue = task->state == State::kQueued ? queue_ : shrinkQueue_;
      for (auto at = queue.begin(); at != queue.end(); ++at) {
        if (*at == task) {
          queue.erase(at);
          queue.push_front(task);
          break;
        }
      }
    }
  }
  task->wanted = true;
  changed_.notify_all();
  while (task->state != State::kDone) {
    if (stopping()) {
      lock.unlock();
      cancel_.cancel();
      return cancelled;
    }
    changed_.wait(lock);
  }
  task->state = State::kTaken;
  task->wanted = false;
  --pending_;
  return std::move(task->outcome);
}

void PicturePrefetch::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
  }
  cancel_.cancel();
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shrinkerStop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : shrinkers_) thread.join();
  shrinkers_.clear();
  // Only the threads wrote these files, and they have ended.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [path, task] : tasks_) {
    if (task->state == State::kDone && task->outcome.result == IMAGE_FETCH_OK) {
      ::unlink(path.c_str());
    }
  }
}

void PicturePrefetch::run_thread() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (finishing_) return;
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    if (!queue_.front()->wanted && held_()) {
      // A held job fetches nothing ahead (the picture it waits for still comes); the
      // release calls wake().
      changed_.wait(lock);
      continue;
    }
    Task* task = queue_.front();
    queue_.pop_front();
    task->state = State::kRunning;
    ++running_;
    lock.unlock();
    const bool shrink = run_task(task);
    lock.lock();
    --running_;
    if (shrink) {
      task->state = State::kShrinking;
      if (task->wanted) {
        shrinkQueue_.push_front(task);
      } else {
        shrinkQueue_.push_back(task);
      }
    } else {
      task->state = State::kDone;
    }
    changed_.notify_all();
  }
}

// Large pictures are shrunk on threads of their own, one picture per thread at a time,
// the pictures the job waits for first.
void PicturePrefetch::run_shrinker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (shrinkQueue_.empty()) {
      if (shrinkerStop_) return;
      changed_.wait(lock);
      continue;
    }
    Task* task = shrinkQueue_.front();
    shrinkQueue_.pop_front();
    // A stopping job takes no more pictures: the file goes unshrunk, and is removed.
    if (!finishing_) {
      lock.unlock();
      normalise_image(task->fetch.path.c_str(), kPictureByteLimit);
      lock.lock();
    }
    task->state = State::kDone;
    changed_.notify_all();
  }
}

// Fetches one picture; true when it is to be shrunk next.
bool PicturePrefetch::run_task(Task* task) {
  PictureOutcome& outcome = task->outcome;
  char error[IMAGE_ERROR_SIZE] = {};
  ImageFetchHooks hooks;
  hooks.retryLines = &outcome.retryLines;
  hooks.cancel = &cancel_;
  outcome.result = image_fetch(task->fetch.address.c_str(), task->fetch.path.c_str(), error,
                               sizeof error, 1, 0, hooks);
  outcome.error = error;
  if (outcome.result == IMAGE_FETCH_OK) return task->fetch.normalise;
  // A fetch ended by the stop is no failed picture.
  if (cancel_.cancelled()) outcome.cancelled = true;
  return false;
}

}  // namespace zuzi
