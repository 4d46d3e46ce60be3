#include "util/hash_map.h"

#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdlib>
#include <cstring>

namespace zuzi {
namespace {

constexpr int32_t kMaxCapacity = 1 << 30;

uint32_t mix(uint32_t h) {
  h ^= (h >> 20) ^ (h >> 12);
  return h ^ (h >> 7) ^ (h >> 4);
}

// A byte taken as a signed 8-bit value, widened to 32 bits with its sign.
inline uint32_t signed_byte(const unsigned char* p) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
}

// A zeroed bucket array. A large one is aligned to 2 MiB and offered huge pages: a lookup
// touches one random bucket, and with 4 KiB pages that is mostly a TLB miss.
HashMapEntry* new_buckets(int32_t capacity) {
  constexpr size_t kHugePage = 2u << 20;
  size_t bytes = static_cast<size_t>(capacity) * sizeof(HashMapEntry);
  if (bytes < kHugePage)
    return static_cast<HashMapEntry*>(
        std::calloc(static_cast<size_t>(capacity), sizeof(HashMapEntry)));
  void* memory = std::aligned_alloc(kHugePage, bytes);
  if (memory == nullptr) return nullptr;
  madvise(memory, bytes, MADV_HUGEPAGE);
  std::memset(memory, 0, bytes);
  return static_cast<HashMapEntry*>(memory);
}

#if defined(__x86_64__)
bool have_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The sum of byte[i] * 31^(n-1-i) over n bytes (a multiple of 16), bytes taken as signed,
// all modulo 2^32: the value that h = h * 31 + byte reaches from 0. Sixteen bytes per step,
// acc = acc * 31^16 + byte * 31^(15-j) lane by lane, the lanes summed at the end.
__attribute__((target("avx2"))) uint32_t polynomial_hash_avx2(const unsigned char* p, size_t n) {
  auto lane = [](uint32_t v) { return static_cast<int>(v); };
  const __m256i weightsLow =
      _mm256_setr_epi32(lane(3784433119u), lane(1507551809u), lane(3789408671u), lane(4001564289u),
                        lane(129082719u), lane(2498015937u), lane(4098453791u), lane(2487512833u));
  const __m256i weightsHigh =
      _mm256_setr_epi32(lane(1742810335u), lane(887503681u), lane(28629151u), lane(923521u),
                        lane(29791u), lane(961u), lane(31u), lane(1u));
  const __m256i step = _mm256_set1_epi32(lane(1353309697u));  // 31^16
  __m256i acc = _mm256_setzero_si256();
  for (size_t i = 0; i < n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m256i low = _mm256_cvtepi8_epi32(bytes);
    __m256i high = _mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8));
    __m256i block = _mm256_add_epi32(_mm256_mullo_epi32(low, weightsLow),
                                     _mm256_mullo_epi32(high, weightsHigh));
    acc = _mm256_add_epi32(_mm256_mullo_epi32(acc, step), block);
  }
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}
#endif

bool is_string_map(const HashMap* map) { return map->equalsFn == str_equal; }

int32_t threshold_for(int32_t capacity, float loadFactor) {
  double t = static_cast<double>(capacity) * static_cast<double>(loadFactor);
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
  if (buckets == nullptr) return;
  uint32_t mask = static_cast<uint32_t>(newCapacity) - 1;
  for (int32_t i = 0; i < map->capacity; ++i) {
    HashMapEntry* low = &buckets[i];
    HashMapEntry* high = &buckets[i + map->capacity];
    HashMapEntry* e = map->buckets[i].next;
    while (e != nullptr) {
      HashMapEntry* next = e->next;
      e->next = nullptr;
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
  const unsigned char* p = static_cast<const unsigned char*>(key);
  size_t n = std::strlen(reinterpret_cast<const char*>(p));
  uint32_t h = 0;
#if defined(__x86_64__)
  if (n >= 16 && have_avx2()) {
    h = polynomial_hash_avx2(p, n & ~static_cast<size_t>(15));
    p += n & ~static_cast<size_t>(15);
    n &= 15;
  }
#endif
  // h = h * 31 + byte, four bytes per step: the products of the bytes do not
  // depend on each other, so only one multiply-add per step is on the chain.
  while (n >= 4) {
    h = h * 923521u + signed_byte(p) * 29791u + signed_byte(p + 1) * 961u +
        signed_byte(p + 2) * 31u + signed_byte(p + 3);
    p += 4;
    n -= 4;
  }
  while (n > 0) {
    h = h * 31u + signed_byte(p);
    ++p;
    --n;
  }
  return mix(h);
}

uint32_t int_hash(uint32_t key) { return mix(key); }

HashMap* hash_map_new(HashFn hashFn, EqualsFn equalsFn, int32_t initialCapacity, float loadFactor) {
  int32_t capacity = 1;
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
  if (map->count >= map->threshold) grow(map);
  return nullptr;
}

void* hash_map_get(const HashMap* map, const void* key) {
  uint32_t h = map->hashFn(key);
  for (const HashMapEntry* e = map->buckets[h & static_cast<uint32_t>(map->capacity - 1)].next;
       e != nullptr; e = e->next) {
    if (e->hash == h && map->equalsFn(e->key, key)) return e->value;
  }
  return nullptr;
}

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
