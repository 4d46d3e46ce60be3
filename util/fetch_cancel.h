// A stop signal for fetches running on other threads: cancelling shuts the sockets of
// the fetches in flight down at once (their reads and writes end without waiting for
// a time-out), and every later attempt to start on a socket is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zuzi {

class FetchCancel {
 public:
  FetchCancel() = default;
  FetchCancel(const FetchCancel&) = delete;
  FetchCancel& operator=(const FetchCancel&) = delete;

  // Shuts every registered socket down; later registrations fail.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Waits for the time given or until cancelled, whichever comes first; false when
  // cancelled.
  bool pause(std::chrono::milliseconds time);

  // A fetch registers its socket while it uses it. False when already cancelled (the
  // caller gives up without using the socket).
  bool enter(int sock);
  // Ends the registration; false when the socket was shut down while registered, so
  // that it must be closed, never pooled.
  bool leave(int sock);

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::vector<int> sockets_;  // guarded by mutex_
  std::condition_variable cancelledSignal_;
};

// The process-wide interrupt (the first Ctrl+C of a command-line job): every fetch
// that waits for bytes ends within a fraction of a second, and none is retried.
// fetch_interrupt only stores to a lock-free flag, so a signal handler may call it.
void fetch_interrupt();
bool fetch_interrupted();
// Lets fetches run again (for the next job of the same process).
void fetch_interrupt_reset();

// Registration of one socket for the lifetime of this object (cancel may be null).
// Declare it after the socket's owner so that the registration ends before the
// socket is closed or pooled.
class FetchCancelScope {
 public:
  FetchCancelScope(FetchCancel* cancel, int sock)
      : cancel_(cancel), sock_(sock), entered_(cancel == nullptr || cancel->enter(sock)) {}
  ~FetchCancelScope() { leave(); }
  FetchCancelScope(const FetchCancelScope&) = delete;
  FetchCancelScope& operator=(const FetchCancelScope&) = delete;

  // False when the fetch was cancelled before it could start on the socket.
  bool entered() const { return entered_; }
  // Ends the registration early; true when the socket was never shut down by a cancel.
  bool leave() {
    if (cancel_ == nullptr || !entered_) return entered_;
    entered_ = false;
    const bool clean = cancel_->leave(sock_);
    cancel_ = nullptr;
    return clean;
  }

 private:
  FetchCancel* cancel_;
  int sock_;
  bool entered_;
};

}  // namespace zuzi
