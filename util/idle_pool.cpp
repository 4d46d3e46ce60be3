/*
 * Keeps idle connections as opaque pointers in one list per key and holds a single mutex around
 * each access to the map and its lists. init has to run before take or give, which abort the
 * process when there is no map, while idle_count just answers 0. give appends at the tail of a
 * list and take removes from the same end.
 */
#include "util/idle_pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/linked_list.h"

namespace zuzi {
namespace {

// "host:port"
std::string format_key(const char* host, int32_t port) {
  // A null host counts as empty text, so port 80 gives the key ":80".
  std::string key = host ? host : "";
  key += ':';
  key += std::to_string(port);
  return key;
}

// The idle list for key, created when absent. Call with the pool's mutex held.
LinkedList* list_for(HashMap* map, const std::string& key) {
  auto* list = static_cast<LinkedList*>(hash_map_get(map, key.c_str()));
  if (list == nullptr) {
    list = linked_list_new();
    // The map gets a heap copy because key is a local string of the caller and dies with it.
    hash_map_put(map, strdup(key.c_str()), list);
  }
  return list;
}

}  // namespace

void IdlePool::require_map() const {
  if (map_ == nullptr) {
    std::fprintf(stderr, "%s: assertion failed: map != NULL\n", name_);
    std::abort();
  }
}

void IdlePool::init() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (map_ == nullptr) map_ = hash_map_new_default(str_hash, str_equal);
}

bool IdlePool::take(const char* host, int32_t port, void** connection) {
  const std::string key = format_key(host, port);
  std::lock_guard<std::mutex> lock(mutex_);
  require_map();
  LinkedList* list = list_for(map_, key);
  // *connection is left untouched here.
  if (list->count == 0) return false;
  *connection = linked_list_remove_at(list, list->count - 1);
  return true;
}

void IdlePool::give(const char* host, int32_t port, void* connection) {
  const std::string key = format_key(host, port);
  std::lock_guard<std::mutex> lock(mutex_);
  require_map();
  linked_list_append(list_for(map_, key), connection);
}

int32_t IdlePool::idle_count(const char* host, int32_t port) {
  const std::string key = format_key(host, port);
  std::lock_guard<std::mutex> lock(mutex_);
  if (map_ == nullptr) return 0;
  // Looked up directly, not through list_for, so that counting creates no list.
  auto* list = static_cast<LinkedList*>(hash_map_get(map_, key.c_str()));
  return list ? list->count : 0;
}

}  // namespace zuzi
