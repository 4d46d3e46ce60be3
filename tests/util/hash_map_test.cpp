/*
 * Checks the string-keyed hash map down to its internals: hash values, bucket counts, growth
 * thresholds, chain order and who frees keys and values. Hashes are compared with a plain
 * reference formula, and the map tests read the struct's fields directly, so a change of layout or
 * growth rule shows up here. Keys of string maps are made with strdup because the map frees them.
 * MapOwner releases most of the maps at the end of their scope.
 */
#include "util/hash_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zuzi {
namespace {

// Straightforward form of the string hash, to check the optimised one against.
uint32_t reference_hash(const std::string& s) {
  uint32_t h = 0;
  for (char c : s)
    h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  // Folds the high bits down, since a bucket is picked from the low bits alone: with 16 buckets
  // only the lowest four count.
  h ^= (h >> 20) ^ (h >> 12);
  return h ^ (h >> 7) ^ (h >> 4);
}

// Frees the map when a test ends, also after a failed ASSERT. Leave freeValues at 0 when the
// values live on the stack or are not owned by the map; set it to 1 when they came from strdup.
struct MapOwner {
  HashMap* map;
  int freeValues;
  explicit MapOwner(HashMap* m, int fv = 0) : map(m), freeValues(fv) {}
  ~MapOwner() { hash_map_free(map, freeValues); }
  MapOwner(const MapOwner&) = delete;
  MapOwner& operator=(const MapOwner&) = delete;
};

TEST(StrHash, MatchesTheSignedByteFormulaForAllLengths) {
  EXPECT_EQ(str_hash(""), 0u);
  // "a": 97, then mixed.
  EXPECT_EQ(str_hash("a"), reference_hash("a"));
  uint32_t h = 97;
  // For 97 both shifts give 0, so h stays 97. The last step gives 97 ^ 0 ^ 6 = 103.
  h ^= (h >> 20) ^ (h >> 12);
  EXPECT_EQ(str_hash("a"), h ^ (h >> 7) ^ (h >> 4));
  // A high byte counts as negative: 0xB1 adds -79, not 177.
  EXPECT_EQ(str_hash("\xB1"), reference_hash(std::string(1, static_cast<char>(-79))));
  uint32_t signedSum = static_cast<uint32_t>(-79);
  signedSum ^= (signedSum >> 20) ^ (signedSum >> 12);
  EXPECT_EQ(str_hash("\xB1"), signedSum ^ (signedSum >> 7) ^ (signedSum >> 4));
  // 177 is what the byte would count as if it were read unsigned.
  EXPECT_NE(str_hash("\xB1"), int_hash(177));

  std::string text;
  for (int length = 0; length < 70; ++length) {
    EXPECT_EQ(str_hash(text.c_str()), reference_hash(text)) << "length " << length;
    // Every third byte is 0xC8 or higher until the sum wraps past 255. A zero byte, which would
    // end the C string early, would need length 56, and 56 is not a multiple of 3.
    text += static_cast<char>(length % 3 == 0 ? 0xC8 + length : 'a' + length % 26);
  }
  std::string picture =
      "https://img.alicdn.com/imgextra/i4/2206/O1CN01xyz_!!2206.jpg_430x430q90.jpg";
  EXPECT_EQ(str_hash(picture.c_str()), reference_hash(picture));
}

TEST(StrHash, IntHashIsTheMixingStep) {
  EXPECT_EQ(int_hash(0), 0u);
  EXPECT_EQ(int_hash(97), str_hash("a"));
}

TEST(HashMap, CapacityIsAPowerOfTwoFromTwo) {
  struct Case {
    int32_t asked, buckets, threshold;
  } cases[] = {{16, 16, 12}, {17, 32, 24}, {3, 4, 3}, {2, 2, 1}, {1, 1, 0}, {0, 1, 0}, {-4, 1, 0}};
  for (const Case& c : cases) {
    MapOwner m(hash_map_new(str_hash, str_equal, c.asked, 0.75f));
    EXPECT_EQ(m.map->capacity, c.buckets) << c.asked;
    EXPECT_EQ(m.map->threshold, c.threshold) << c.asked;
    EXPECT_EQ(m.map->count, 0);
  }
  MapOwner d(hash_map_new_default(str_hash, str_equal));
  EXPECT_EQ(d.map->capacity, 16);
  EXPECT_EQ(d.map->threshold, 12);
  EXPECT_FLOAT_EQ(d.map->loadFactor, 0.75f);
}

TEST(HashMap, PutReplacesValueAndKeepsTheFirstKey) {
  MapOwner m(hash_map_new_default(str_hash, str_equal));
  char* firstKey = strdup("127.0.0.1:80");
  int v1 = 1, v2 = 2;
  EXPECT_EQ(hash_map_put(m.map, firstKey, &v1), nullptr);
  char* secondKey = strdup("127.0.0.1:80");
  // Replacing hands back the previous value and leaves the new key with the caller, who has to
  // free it.
  EXPECT_EQ(hash_map_put(m.map, secondKey, &v2), &v1);
  EXPECT_EQ(m.map->count, 1);
  EXPECT_EQ(hash_map_get(m.map, "127.0.0.1:80"), &v2);
  // Each bucket is a head whose next is the first real entry. The mask 15 belongs to the default
  // capacity of 16.
  const HashMapEntry* entry = m.map->buckets[str_hash(firstKey) & 15].next;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->key, firstKey);
  std::free(secondKey);  // not kept by the map

  EXPECT_EQ(hash_map_get(m.map, "127.0.0.1:443"), nullptr);
  EXPECT_EQ(hash_map_put(m.map, strdup("nothing"), nullptr), nullptr);
  // A stored null looks the same as a missing key; only the count shows that the entry exists.
  EXPECT_EQ(hash_map_get(m.map, "nothing"), nullptr);
  EXPECT_EQ(m.map->count, 2);
}

TEST(HashMap, GrowsByDoublingAndKeepsEveryKeyAndChainOrder) {
  MapOwner m(hash_map_new_default(str_hash, str_equal), 1);
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i)
    keys.push_back("http://img.example.test/p/" + std::to_string(i) + ".jpg");
  // The map doubles on the put that brings the count up to the threshold: 11 entries stay in 16
  // buckets, the 12th moves them to 32. On the way to 200 it doubles at 12, 24, 48, 96 and 192,
  // ending at 512.
  struct Step {
    int count, capacity, threshold;
  } steps[] = {{11, 16, 12}, {12, 32, 24}, {23, 32, 24}, {24, 64, 48}, {200, 512, 384}};
  int put = 0;
  for (const Step& s : steps) {
    for (; put < s.count; ++put)
      hash_map_put(m.map, strdup(keys[put].c_str()), strdup(keys[put].c_str()));
    EXPECT_EQ(m.map->count, s.count);
    EXPECT_EQ(m.map->capacity, s.capacity) << s.count;
    EXPECT_EQ(m.map->threshold, s.threshold) << s.count;
    // Looks up every key put so far, so an entry lost while moving to new buckets is noticed at
    // that step.
    for (int i = 0; i < put; ++i) {
      const char* value = static_cast<const char*>(hash_map_get(m.map, keys[i].c_str()));
      ASSERT_NE(value, nullptr) << keys[i];
      EXPECT_EQ(value, keys[i]);
    }
  }
  // Every chain is in insertion order and in the right bucket.
  for (int32_t b = 0; b < m.map->capacity; ++b) {
    int lastIndex = -1;
    for (const HashMapEntry* e = m.map->buckets[b].next; e != nullptr; e = e->next) {
      EXPECT_EQ(static_cast<int32_t>(e->hash & static_cast<uint32_t>(m.map->capacity - 1)), b);
      std::string key(static_cast<char*>(e->key));
      // atoi stops at the dot of ".jpg", which leaves the number the key was made from, and so its
      // insertion order.
      int index = std::atoi(key.c_str() + std::strlen("http://img.example.test/p/"));
      EXPECT_GT(index, lastIndex);
      lastIndex = index;
    }
  }
}

// With one bucket the threshold is 0, so the first put already doubles to 2. The count of 1 then
// equals the new threshold, but a put doubles just once, and the next one goes to 4.
TEST(HashMap, ACapacityOneMapGrowsOnItsFirstPut) {
  MapOwner m(hash_map_new(str_hash, str_equal, 1, 0.75f));
  hash_map_put(m.map, strdup("k"), nullptr);
  EXPECT_EQ(m.map->capacity, 2);
  EXPECT_EQ(m.map->threshold, 1);
  hash_map_put(m.map, strdup("l"), nullptr);
  EXPECT_EQ(m.map->capacity, 4);
}

TEST(HashMap, RemoveUnlinksAndFreesTheKey) {
  // The load factor of 100 puts the threshold far above the four entries, so the map does not
  // grow.
  MapOwner m(hash_map_new(str_hash, str_equal, 1, 100.0f));  // one chain holds everything
  int values[4] = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) hash_map_put(m.map, strdup(std::to_string(i).c_str()), &values[i]);
  EXPECT_EQ(m.map->capacity, 1);
  EXPECT_EQ(hash_map_remove(m.map, "1"), &values[1]);
  EXPECT_EQ(hash_map_remove(m.map, "1"), nullptr);
  // "1" came out of the middle of the chain and "3" is its end. The put of "4" below shows that
  // the chain can still be extended after losing its tail.
  EXPECT_EQ(hash_map_remove(m.map, "3"), &values[3]);
  EXPECT_EQ(m.map->count, 2);
  EXPECT_EQ(hash_map_get(m.map, "0"), &values[0]);
  EXPECT_EQ(hash_map_get(m.map, "2"), &values[2]);
  hash_map_put(m.map, strdup("4"), &values[0]);
  EXPECT_EQ(hash_map_get(m.map, "4"), &values[0]);
}

uint32_t identity_hash(const void* key) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}
int pointer_equal(const void* a, const void* b) { return a == b; }

TEST(HashMap, ClearFreesKeysAndValuesOnlyForStringMaps) {
  // String map: keys always, values on request (the leak checker sees the rest).
  HashMap* strings = hash_map_new_default(str_hash, str_equal);
  hash_map_put(strings, strdup("a"), strdup("va"));
  hash_map_put(strings, strdup("b"), nullptr);
  // The null value of "b" passes through the freeing as well, and the bucket array keeps its size
  // for reuse.
  hash_map_clear(strings, 1);
  EXPECT_EQ(strings->count, 0);
  EXPECT_EQ(strings->capacity, 16);
  EXPECT_EQ(hash_map_get(strings, "a"), nullptr);
  hash_map_put(strings, strdup("c"), strdup("vc"));
  hash_map_free(strings, 1);

  // Any other map: the entries go, keys and values stay the caller's, whatever the flag.
  static int a = 1, b = 2;
  HashMap* plain = hash_map_new(identity_hash, pointer_equal, 4, 0.75f);
  hash_map_put(plain, &a, &b);
  hash_map_put(plain, &b, &a);
  EXPECT_EQ(hash_map_get(plain, &a), &b);
  hash_map_clear(plain, 1);
  EXPECT_EQ(plain->count, 0);
  EXPECT_EQ(hash_map_get(plain, &a), nullptr);
  hash_map_free(plain, 1);
  EXPECT_EQ(a + b, 3);
}

}  // namespace
}  // namespace zuzi
