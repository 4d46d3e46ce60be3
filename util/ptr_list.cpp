/*
 * Keeps pointers packed at the front of a heap array, with count never above capacity. Append and
 * insert make room through grow_if_full, and both removals close the gap through remove_slot.
 * Elements stay the caller's unless clear or free is told to release them. Only ptr_list_free
 * checks for a null list.
 */
#include "util/ptr_list.h"

#include <cstdlib>
#include <cstring>

namespace zuzi {
namespace {

constexpr int32_t kDefaultCapacity = 10;
constexpr int32_t kDefaultGrowStep = 10;

// Adds growStep slots when the array is full. Returns false when no memory is left.
bool grow_if_full(PtrList* list) {
  if (list->count < list->capacity) return true;
  // Added in 64 bits so that the sum cannot overflow before the limit test. With capacity 10 and
  // step 10, the eleventh element makes it 20.
  int64_t wanted = static_cast<int64_t>(list->capacity) + list->growStep;
  if (wanted > INT32_MAX) return false;
  void** bigger = static_cast<void**>(std::calloc(static_cast<size_t>(wanted), sizeof(void*)));
  if (bigger == nullptr) return false;
  if (list->count > 0) std::memcpy(bigger, list->items, sizeof(void*) * list->count);
  // The old array goes only after the copy, so a failed allocation above leaves the list as it
  // was.
  std::free(list->items);
  list->items = bigger;
  list->capacity = static_cast<int32_t>(wanted);
  return true;
}

void remove_slot(PtrList* list, int32_t index) {
  // index must be below count, which the callers check. Removing index 0 from a, b, c leaves b, c
  // and a null slot.
  for (int32_t i = index; i + 1 < list->count; ++i) list->items[i] = list->items[i + 1];
  list->items[list->count - 1] = nullptr;
  --list->count;
}

}  // namespace

int str_equal(const void* a, const void* b) {
  // Covers two nulls as well, which count as equal.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 1 : 0;
}

int int_equal(const void* a, const void* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  // Both pointers must lead to 32-bit integers; the numbers are compared, not the addresses.
  return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b) ? 1 : 0;
}

PtrList* ptr_list_new(int32_t initialCapacity, int32_t growStep) {
  PtrList* list = static_cast<PtrList*>(std::malloc(sizeof(PtrList)));
  if (list == nullptr) return nullptr;
  // Zero or negative sizes fall back to the defaults, so growing always adds at least one slot.
  list->capacity = initialCapacity <= 0 ? kDefaultCapacity : initialCapacity;
  list->growStep = growStep <= 0 ? kDefaultGrowStep : growStep;
  list->count = 0;
  list->items =
      static_cast<void**>(std::calloc(static_cast<size_t>(list->capacity), sizeof(void*)));
  if (list->items == nullptr) {
    std::free(list);
    return nullptr;
  }
  return list;
}

PtrList* ptr_list_new_default() { return ptr_list_new(kDefaultCapacity, kDefaultGrowStep); }

int32_t ptr_list_append(PtrList* list, void* element) {
  // When memory runs out the count comes back unchanged, which is the only sign that nothing was
  // added.
  if (!grow_if_full(list)) return list->count;
  list->items[list->count++] = element;
  return list->count;
}

int ptr_list_insert(PtrList* list, int32_t index, void* element) {
  // Positions outside the list are moved to its nearest end: -5 inserts at the front, and anything
  // from count on appends.
  if (index < 0) index = 0;
  if (index >= list->count) {
    ptr_list_append(list, element);
    return 1;
  }
  if (!grow_if_full(list)) return 1;
  // Runs from the end down so that no element is overwritten before it has moved. Inserting x at 1
  // into a, b, c moves c, then b, and gives a, x, b, c.
  for (int32_t i = list->count; i > index; --i) list->items[i] = list->items[i - 1];
  list->items[index] = element;
  ++list->count;
  return 1;
}

void* ptr_list_get(const PtrList* list, int32_t index) {
  if (index < 0 || index >= list->count) return nullptr;
  return list->items[index];
}

void ptr_list_set(PtrList* list, int32_t index, void* element) {
  // A bad index is ignored and never extends the list. The element replaced below is neither freed
  // nor returned.
  if (index < 0 || index >= list->count) return;
  list->items[index] = element;
}

int ptr_list_contains(const PtrList* list, const void* key, MatchFn match) {
  return ptr_list_index_of(list, key, match) >= 0 ? 1 : 0;
}

int32_t ptr_list_index_of(const PtrList* list, const void* key, MatchFn match) {
  for (int32_t i = 0; i < list->count; ++i) {
    // The stored element is the first argument of match and the key the second.
    if (match(list->items[i], key)) return i;
  }
  return -1;
}

int32_t ptr_list_last_index_of(const PtrList* list, const void* key, MatchFn match) {
  for (int32_t i = list->count - 1; i >= 0; --i) {
    if (match(list->items[i], key)) return i;
  }
  return -1;
}

int32_t ptr_list_remove_match(PtrList* list, const void* key, MatchFn match) {
  int32_t index = ptr_list_index_of(list, key, match);
  // Drops only the first match and does not free it; the caller learns just the index it had.
  if (index >= 0) remove_slot(list, index);
  return index;
}

void* ptr_list_remove_at(PtrList* list, int32_t index) {
  if (index < 0 || index >= list->count) return nullptr;
  // Fetched first, because remove_slot overwrites this slot.
  void* element = list->items[index];
  remove_slot(list, index);
  return element;
}

void ptr_list_clear(PtrList* list, int freeElements) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (freeElements && list->items[i] != nullptr) std::free(list->items[i]);
    list->items[i] = nullptr;
  }
  // The array and its capacity stay, so refilling needs no new memory up to that size.
  list->count = 0;
}

void ptr_list_free(PtrList* list, int freeElements) {
  if (list == nullptr) return;
  // Must come before items is freed, as the elements can be reached only through that array.
  ptr_list_clear(list, freeElements);
  std::free(list->items);
  std::free(list);
}

}  // namespace zuzi
