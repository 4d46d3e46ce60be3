// The package job's picture fetching on threads of its own: several pictures are
// downloaded at once, each over its own pooled connection, and every outcome is handed
// over to the job in the job's own order, so that the job names, logs and counts them
// exactly as it does one picture at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/fetch_cancel.h"

namespace zuzi {

// One picture to fetch. It is downloaded, checked and shrunk under a temporary name
// beside its path, and takes the path's name only when it is handed over finished, so
// that a file at the path is always the earlier picture or a finished one.
struct PictureFetch {
  std::string address;
  std::string path;        // the file it is saved as; tells fetches apart
  std::string name;        // what the package's tables hold for it: the file name of a
                           // main or SKU picture without ".tbi", else the path
  bool normalise = false;  // main and SKU pictures are brought under the package limit
};

// How a fetch ended, as the job reads it.
struct PictureOutcome {
  int result = -1;                      // the result of image_fetch
  std::string error;                    // its error text
  std::vector<std::string> retryLines;  // the lines image_fetch wrote before a retry
  bool cancelled = false;               // the job stopped before the fetch ended
  bool diskFull = false;                // a file failure (-2, -3) because the disk is full
};

class PicturePrefetch {
 public:
  // connections threads fetch; each waits before a new fetch while held() is true.
  // Pictures to shrink are shrunk on as many threads as there are cores, at most
  // connections.
  PicturePrefetch(int connections, std::function<bool()> held);
  // As finish().
  ~PicturePrefetch();
  PicturePrefetch(const PicturePrefetch&) = delete;
  PicturePrefetch& operator=(const PicturePrefetch&) = delete;

  // Queues a fetch behind the others, unless its path was queued before.
  void queue(const PictureFetch& fetch);
  // True when the path was queued (or taken) before.
  bool known(const std::string& path) const;
  // Fetches queued and not yet handed over.
  int pending() const;
  // Fetches queued or under way (not those fetched and waiting to be shrunk or taken).
  int unfetched() const;

  // Wakes the threads that wait, so that they look at held() and the taker at its
  // stopping() again: call it after either has changed (a release, a stop).
  void wake();

  // Waits for the fetch of fetch.path, puts a finished picture in place at the path,
  // and hands the outcome over; one that was not
  // queued is queued first, ahead of the others. While it waits, stopping() is asked
  // whenever a fetch ends and on wake(): once it is true every fetch in flight is
  // cancelled (their sockets shut down) and the outcome says cancelled.
  PictureOutcome take(const PictureFetch& fetch, const std::function<bool()>& stopping);

  // Cancels the fetches in flight, waits for the threads, and removes the temporary
  // files of the fetches that were never handed over (pictures fetched ahead for items
  // the job did not reach); their paths stay untouched. Later calls do nothing.
  void finish();

 private:
  enum class State { kQueued, kRunning, kShrinking, kDone, kTaken };
  struct Task {
    PictureFetch fetch;
    State state = State::kQueued;
    bool wanted = false;  // the job waits for it
    PictureOutcome outcome;
    std::string temporary;  // the picture until it is handed over; empty when none
  };

  void run_thread();
  bool run_task(Task* task);
  void run_shrinker();
  static void shrink(Task* task);
  static void hand_over(Task* task);

  const std::function<bool()> held_;
  FetchCancel cancel_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, std::unique_ptr<Task>> tasks_;  // by path
  std::deque<Task*> queue_;                                       // to fetch
  std::deque<Task*> shrinkQueue_;                                 // fetched, to shrink
  int pending_ = 0;
  int running_ = 0;  // fetches under way
  bool finishing_ = false;
  bool shrinkerStop_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::thread> shrinkers_;
};

}  // namespace zuzi
