// Growable array of pointer-sized slots. The list owns only its slot array;
// whether it owns the elements is the caller's choice at clear and free time
// (owned elements come from malloc/strdup and are released with free).
#pragma once

#include <cstdint>

namespace zuzi {

struct PtrList {
  void** items;
  int32_t capacity;
  int32_t growStep;
  int32_t count;
};

// Match function: (element, key) -> non-zero on a match.
using MatchFn = int (*)(const void* element, const void* key);

int str_equal(const void* a, const void* b);
int int_equal(const void* a, const void* b);

PtrList* ptr_list_new(int32_t initialCapacity, int32_t growStep);
PtrList* ptr_list_new_default();
int32_t ptr_list_append(PtrList* list, void* element);
int ptr_list_insert(PtrList* list, int32_t index, void* element);
void* ptr_list_get(const PtrList* list, int32_t index);
void ptr_list_set(PtrList* list, int32_t index, void* element);
int ptr_list_contains(const PtrList* list, const void* key, MatchFn match);
int32_t ptr_list_index_of(const PtrList* list, const void* key, MatchFn match);
int32_t ptr_list_last_index_of(const PtrList* list, const void* key, MatchFn match);
int32_t ptr_list_remove_match(PtrList* list, const void* key, MatchFn match);
void* ptr_list_remove_at(PtrList* list, int32_t index);
void ptr_list_clear(PtrList* list, int freeElements);
void ptr_list_free(PtrList* list, int freeElements);

// Owner for a list whose elements are heap strings (freed with the list).
struct PtrListOwner {
  PtrList* list;
  bool freeElements;
  explicit PtrListOwner(PtrList* l, bool freeEls = true) : list(l), freeElements(freeEls) {}
  ~PtrListOwner() {
    if (list) ptr_list_free(list, freeElements ? 1 : 0);
  }
  PtrListOwner(const PtrListOwner&) = delete;
  PtrListOwner& operator=(const PtrListOwner&) = delete;
  PtrList* release() {
    PtrList* l = list;
    list = nullptr;
    return l;
  }
};

}  // namespace zuzi
