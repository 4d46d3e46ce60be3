/*
 * Implements a chained hash map over untyped keys and values, with hashing and equality supplied
 * by the caller. The bucket array consists of dummy heads whose next starts a chain, and its size
 * is a power of two so that masking a hash picks the bucket. Using str_equal as the comparison
 * makes the map own its keys: remove and clear then free them, so such keys must come from malloc.
 */
#include "util/hash_map.h"

#include <cstdlib>

namespace zuzi {
namespace {

constexpr int32_t kMaxCapacity = 1 << 30;

// Folds high bits into the low ones, since the mask sees only the low end. With 16 buckets,
// 0x00100000 would land in bucket 0 unmixed and lands in bucket 3 after mixing.
uint32_t mix(uint32_t h) {
  h ^= (h >> 20) ^ (h >> 12);
  return h ^ (h >> 7) ^ (h >> 4);
}

HashMapEntry* new_buckets(int32_t capacity) {
  return static_cast<HashMapEntry*>(
      std::calloc(static_cast<size_t>(capacity), sizeof(HashMapEntry)));
}

bool is_string_map(const HashMap* map) { return map->equalsFn == str_equal; }

int32_t threshold_for(int32_t capacity, float loadFactor) {
  double t = static_cast<double>(capacity) * static_cast<double>(loadFactor);
  // Written as a negation so that a NaN load factor also gives 0.
  if (!(t > 0)) return 0;
  if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(t);
}

// Doubles the bucket array. Entries of old bucket i land in new bucket i or i + capacity;
// walking each old chain from head to tail and appending keeps the chain order.
void grow(HashMap* map) {
  if (map->capacity >= kMaxCapacity) return;
  int32_t newCapacity = map->capacity * 2;
  HashMapEntry* buckets = new_buckets(newCapacity);
  // Running out of memory here leaves the old array in place; the map still works, with longer
  // chains.
  if (buckets == nullptr) return;
  uint32_t mask = static_cast<uint32_t>(newCapacity) - 1;
  for (int32_t i = 0; i < map->capacity; ++i) {
    HashMapEntry* low = &buckets[i];
    HashMapEntry* high = &buckets[i + map->capacity];
    HashMapEntry* e = map->buckets[i].next;
    while (e != nullptr) {
      HashMapEntry* next = e->next;
      e->next = nullptr;
      // Going from 16 to 32 buckets, hashes 3 and 35 stay in bucket 3 while 19 moves to bucket 19.
      if ((e->hash & mask) == static_cast<uint32_t>(i)) {
        low->next = e;
        low = e;
      } else {
        high->next = e;
        high = e;
      }
      e = next;
    }
  }
  std::free(map->buckets);
  map->buckets = buckets;
  map->capacity = newCapacity;
  map->threshold = threshold_for(newCapacity, map->loadFactor);
}

}  // namespace

uint32_t str_hash(const void* key) {
  // h = h * 31 + byte over the bytes, each taken as a signed 8-bit value.
  uint32_t h = 0;
  for (const char* p = static_cast<const char*>(key); *p != '\0'; ++p) {
    // The signed cast fixes the result whether or not plain char is signed; byte 0xFF adds -1.
    h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return mix(h);
}

uint32_t int_hash(uint32_t key) { return mix(key); }

HashMap* hash_map_new(HashFn hashFn, EqualsFn equalsFn, int32_t initialCapacity, float loadFactor) {
  int32_t capacity = 1;
  // Rounds up to a power of two, so 17 becomes 32; anything up to 1 gives a single bucket.
  if (initialCapacity > 1) {
    capacity = 2;
    while (capacity < initialCapacity && capacity < kMaxCapacity) capacity *= 2;
  }
  HashMap* map = static_cast<HashMap*>(std::malloc(sizeof(HashMap)));
  if (map == nullptr) return nullptr;
  map->buckets = new_buckets(capacity);
  if (map->buckets == nullptr) {
    std::free(map);
    return nullptr;
  }
  map->count = 0;
  map->capacity = capacity;
  map->loadFactor = loadFactor;
  map->threshold = threshold_for(capacity, loadFactor);
  map->hashFn = hashFn;
  map->equalsFn = equalsFn;
  return map;
}

HashMap* hash_map_new_default(HashFn hashFn, EqualsFn equalsFn) {
  return hash_map_new(hashFn, equalsFn, 16, 0.75f);
}

// On a match the value is replaced and the old one returned. The stored key stays, so the key
// passed in remains the caller's.
void* hash_map_put(HashMap* map, void* key, void* value) {
  uint32_t h = map->hashFn(key);
  HashMapEntry* tail = &map->buckets[h & static_cast<uint32_t>(map->capacity - 1)];
  for (HashMapEntry* e = tail->next; e != nullptr; e = e->next) {
    if (e->hash == h && map->equalsFn(e->key, key)) {
      void* old = e->value;
      e->value = value;
      return old;
    }
    tail = e;
  }
  HashMapEntry* entry = static_cast<HashMapEntry*>(std::malloc(sizeof(HashMapEntry)));
  if (entry == nullptr) return nullptr;
  entry->hash = h;
  entry->key = key;
  entry->value = value;
  entry->next = nullptr;
  tail->next = entry;
  ++map->count;
  // With 16 buckets and a factor of 0.75 the threshold is 12, so storing the twelfth entry doubles
  // the array.
  if (map->count >= map->threshold) grow(map);
  return nullptr;
}

// A key stored with a null value gives the same result as an absent key.
void* hash_map_get(const HashMap* map, const void* key) {
  uint32_t h = map->hashFn(key);
  for (const HashMapEntry* e = map->buckets[h & static_cast<uint32_t>(map->capacity - 1)].next;
       e != nullptr; e = e->next) {
    if (e->hash == h && map->equalsFn(e->key, key)) return e->value;
  }
  return nullptr;
}

// The value is handed back, not freed, even in a map that owns its keys.
void* hash_map_remove(HashMap* map, const void* key) {
  uint32_t h = map->hashFn(key);
  HashMapEntry* previous = &map->buckets[h & static_cast<uint32_t>(map->capacity - 1)];
  for (HashMapEntry* e = previous->next; e != nullptr; previous = e, e = e->next) {
    if (e->hash == h && map->equalsFn(e->key, key)) {
      previous->next = e->next;
      void* value = e->value;
      if (is_string_map(map)) std::free(e->key);
      std::free(e);
      --map->count;
      return value;
    }
  }
  return nullptr;
}

// freeValues takes effect only in maps compared with str_equal; for others the values stay with
// the caller. The bucket array keeps its grown size.
void hash_map_clear(HashMap* map, int freeValues) {
  bool strings = is_string_map(map);
  for (int32_t i = 0; i < map->capacity; ++i) {
    HashMapEntry* e = map->buckets[i].next;
    while (e != nullptr) {
      HashMapEntry* next = e->next;
      if (strings) {
        std::free(e->key);
        if (freeValues && e->value != nullptr) std::free(e->value);
      }
      std::free(e);
      e = next;
    }
    map->buckets[i].next = nullptr;
  }
  map->count = 0;
}

void hash_map_free(HashMap* map, int freeValues) {
  if (map == nullptr) return;
  hash_map_clear(map, freeValues);
  std::free(map->buckets);
  std::free(map);
}

}  // namespace zuzi
