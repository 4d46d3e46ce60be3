#include "util/fetch_cancel.h"

#include <sys/socket.h>

#include <algorithm>

namespace zuzi {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void fetch_interrupt() { g_interrupted.store(true); }
bool fetch_interrupted() { return g_interrupted.load(); }
void fetch_interrupt_reset() { g_interrupted.store(false); }

void FetchCancel::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_.store(true);
  // A shut socket stays open (its owner closes it), so its number cannot be reused
  // by another connection while it is in this list.
  for (int sock : sockets_) ::shutdown(sock, SHUT_RDWR);
  cancelledSignal_.notify_all();
}

bool FetchCancel::pause(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !cancelledSignal_.wait_for(lock, time, [this] { return cancelled_.load(); });
}

bool FetchCancel::enter(int sock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_.load()) return false;
  sockets_.push_back(sock);
  return true;
}

bool FetchCancel::leave(int sock) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto at = std::find(sockets_.begin(), sockets_.end(), sock);
  if (at != sockets_.end()) sockets_.erase(at);
  return !cancelled_.load();
}

}  // namespace zuzi
