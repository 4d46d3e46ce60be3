#include "package/picture_prefetch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include "package/image_normalise.h"
#include "package/picture_check.h"
#include "util/image_fetch.h"
#include "util/replacing_file.h"
#include "util/text.h"

namespace zuzi {
namespace {

const char* const kCreateFailed = kImageCreateFailedText;
const char* const kWriteFailed = kImageWriteFailedText;
const char kUnreadable[] = "图片已损坏，无法读取";

bool disk_full_errno() { return errno == ENOSPC || errno == EDQUOT; }

// Why a downloaded picture is no picture to put into a package; empty when it is one.
// Only its header and its end are read: the pixels are decoded only where the picture
// is shrunk.
std::string picture_fault(const std::string& path) {
  const PictureCheck check = check_picture_file(path);
  if (picture_is_broken(check.problem)) return picture_problem_text(check);
  if (!picture_dimensions_allowed(check.width, check.height)) {
    return str_printf("图片尺寸 %lldx%lld 超出限制（每边最多 %lld 像素，最多 %lld 万像素）",
                      static_cast<long long>(check.width), static_cast<long long>(check.height),
                      static_cast<long long>(kPictureMaxSide),
                      static_cast<long long>(kPictureMaxPixels / 10000));
  }
  return std::string();
}

}  // namespace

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
  hand_over(task);
  return std::move(task->outcome);
}

// A finished picture takes its name; anything else leaves the path as it was.
void PicturePrefetch::hand_over(Task* task) {
  if (task->temporary.empty()) return;
  PictureOutcome& outcome = task->outcome;
  // A path that cannot take the file (a folder there) is a file that cannot be made.
  if (outcome.result == IMAGE_FETCH_OK &&
      ::rename(task->temporary.c_str(), task->fetch.path.c_str()) != 0) {
    outcome.diskFull = disk_full_errno();
    outcome.result = IMAGE_FETCH_CREATE_FAILED;
    outcome.error = kCreateFailed;
  }
  if (outcome.result != IMAGE_FETCH_OK) ::unlink(task->temporary.c_str());
  task->temporary.clear();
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
    if (!task->temporary.empty()) ::unlink(task->temporary.c_str());
    task->temporary.clear();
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
      shrink(task);
      lock.lock();
    } else {
      task->outcome.result = IMAGE_FETCH_FAILED;
      task->outcome.cancelled = true;
    }
    task->state = State::kDone;
    changed_.notify_all();
  }
}

// Brings a picture under the package limit; one the image library finds broken is a
// failed picture.
void PicturePrefetch::shrink(Task* task) {
  PictureOutcome& outcome = task->outcome;
  errno = 0;
  const NormaliseResult shrunk = normalise_image(task->temporary.c_str(), kPictureByteLimit);
  if (shrunk.outcome == NormaliseOutcome::kWriteFailed) {
    outcome.diskFull = disk_full_errno();
    outcome.result = IMAGE_FETCH_WRITE_FAILED;
    outcome.error = kWriteFailed;
  } else if (shrunk.outcome == NormaliseOutcome::kUnreadable) {
    outcome.result = IMAGE_FETCH_UNUSABLE;
    outcome.error = kUnreadable;
  }
}

// Fetches one picture under a temporary name and checks it; true when it is to be
// shrunk next.
bool PicturePrefetch::run_task(Task* task) {
  PictureOutcome& outcome = task->outcome;
  task->temporary = make_replacing_temporary(task->fetch.path);
  if (task->temporary.empty()) {
    outcome.diskFull = disk_full_errno();
    outcome.result = IMAGE_FETCH_CREATE_FAILED;
    outcome.error = kCreateFailed;
    return false;
  }
  char error[IMAGE_ERROR_SIZE] = {};
  ImageFetchHooks hooks;
  hooks.retryLines = &outcome.retryLines;
  hooks.cancel = &cancel_;
  hooks.diskFull = &outcome.diskFull;
  hooks.pathIsTemporary = true;
  outcome.result = image_fetch(task->fetch.address.c_str(), task->temporary.c_str(), error,
                               sizeof error, 1, 0, hooks);
  outcome.error = error;
  if (outcome.result == IMAGE_FETCH_OK) {
    std::string fault = picture_fault(task->temporary);
    if (fault.empty()) return task->fetch.normalise;
    outcome.result = IMAGE_FETCH_UNUSABLE;
    outcome.error = std::move(fault);
    return false;
  }
  // A fetch ended by the stop is no failed picture.
  if (cancel_.cancelled()) outcome.cancelled = true;
  return false;
}

}  // namespace zuzi
