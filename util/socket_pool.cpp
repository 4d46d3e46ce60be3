#include "util/socket_pool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "util/hash_map.h"
#include "util/linked_list.h"
#include "util/tcp_connect.h"

namespace zuzi {
namespace {

std::mutex g_mutex;
HashMap* g_map = nullptr;  // "host:port" -> LinkedList of idle sockets; guarded by g_mutex

// "host:port"
std::string format_key(const char* host, int32_t port) {
  std::string key = host ? host : "";
  key += ':';
  key += std::to_string(port);
  return key;
}

// The idle list for key, created when absent. Call with g_mutex held.
LinkedList* list_for(const char* key) {
  auto* list = static_cast<LinkedList*>(hash_map_get(g_map, key));
  if (list == nullptr) {
    list = linked_list_new();
    hash_map_put(g_map, strdup(key), list);
  }
  return list;
}

void require_map() {
  if (g_map == nullptr) {
    std::fputs("util/socket_pool: assertion failed: map != NULL\n", stderr);
    std::abort();
  }
}

}  // namespace

void socket_pool_init() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_map == nullptr) g_map = hash_map_new_default(str_hash, str_equal);
}

int socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize) {
  const std::string key = format_key(host, port);
  require_map();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    LinkedList* list = list_for(key.c_str());
    if (list->count > 0) {
      return static_cast<int>(
          reinterpret_cast<intptr_t>(linked_list_remove_at(list, list->count - 1)));
    }
  }
  return tcp_connect(host, port, error, errorSize);
}

void socket_pool_give(const char* host, int32_t port, int sock) {
  const std::string key = format_key(host, port);
  require_map();
  std::lock_guard<std::mutex> lock(g_mutex);
  linked_list_append(list_for(key.c_str()), reinterpret_cast<void*>(static_cast<intptr_t>(sock)));
}

int32_t socket_pool_idle_count(const char* host, int32_t port) {
  const std::string key = format_key(host, port);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_map == nullptr) return 0;
  auto* list = static_cast<LinkedList*>(hash_map_get(g_map, key.c_str()));
  return list ? list->count : 0;
}

}  // namespace zuzi
