// Separately chained hash map with power-of-two buckets and doubling growth.
// A string map (equalsFn == str_equal) owns its keys: put stores the pointer it
// is given, which must be a heap copy; values are freed only on request.
#pragma once

#include <cstdint>

#include "util/ptr_list.h"

namespace zuzi {

using HashFn = uint32_t (*)(const void* key);
using EqualsFn = int (*)(const void* storedKey, const void* probeKey);

struct HashMapEntry {
  uint32_t hash;
  void* key;
  void* value;
  HashMapEntry* next;
};

struct HashMap {
  int32_t count;
  int32_t capacity;
  int32_t threshold;
  float loadFactor;
  HashMapEntry* buckets;  // capacity bucket heads, used only for their next link
  HashFn hashFn;
  EqualsFn equalsFn;
};

uint32_t str_hash(const void* key);
uint32_t int_hash(uint32_t key);

HashMap* hash_map_new(HashFn hashFn, EqualsFn equalsFn, int32_t initialCapacity, float loadFactor);
HashMap* hash_map_new_default(HashFn hashFn, EqualsFn equalsFn);
void* hash_map_put(HashMap* map, void* key, void* value);
void* hash_map_get(const HashMap* map, const void* key);
void* hash_map_remove(HashMap* map, const void* key);
void hash_map_clear(HashMap* map, int freeValues);
void hash_map_free(HashMap* map, int freeValues);

}  // namespace zuzi
