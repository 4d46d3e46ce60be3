// The shared machinery of the two connection pools: a map from "host:port" to a list
// of idle connections, guarded by the pool's own mutex. Lists are made on first use
// and never removed; the most recently given connection is taken first.
#pragma once

#include <cstdint>
#include <mutex>

#include "util/hash_map.h"

namespace zuzi {

class IdlePool {
 public:
  explicit IdlePool(const char* name) : name_(name) {}
  IdlePool(const IdlePool&) = delete;
  IdlePool& operator=(const IdlePool&) = delete;

  // Creates the map when it does not exist yet.
  void init();
  // The most recently given connection for host:port into *connection; false when none is idle.
  bool take(const char* host, int32_t port, void** connection);
  void give(const char* host, int32_t port, void* connection);
  int32_t idle_count(const char* host, int32_t port);

 private:
  void require_map() const;

  const char* name_;
  std::mutex mutex_;
  HashMap* map_ = nullptr;  // guarded by mutex_; lives for the whole run
};

}  // namespace zuzi
