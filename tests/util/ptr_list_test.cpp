/*
 * Pins down the growable pointer array: how it sizes itself, what it does with indexes outside its
 * range, and who frees the elements. Most tests hold the list in a PtrListOwner, whose second
 * argument says whether the elements are freed along with the list. It is false where the slots
 * hold integers or local arrays, and true for strdup copies. Several tests read the list's fields
 * directly, because capacity and cleared slots cannot be seen through the functions.
 */
#include "util/ptr_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zuzi {
namespace {

// Stores a number in the slot itself. Lists filled this way must be cleared and freed with 0,
// since the slots hold no heap addresses.
void* as_slot(intptr_t v) { return reinterpret_cast<void*>(v); }

// Needs a non-null C string in each used slot; a null or an as_slot number would be read as an
// address.
std::vector<std::string> strings_of(const PtrList* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list->count; ++i) out.emplace_back(static_cast<char*>(list->items[i]));
  return out;
}

// Each size is replaced by 10 on its own when it is zero or negative: {-5, 3} gives capacity 10
// but keeps step 3, and {1, -1} keeps capacity 1 with step 10.
TEST(PtrList, CreationReplacesNonPositiveSizes) {
  struct Case {
    int32_t capacity, step, wantCapacity, wantStep;
  } cases[] = {{0, 0, 10, 10}, {-5, 3, 10, 3}, {32, 16, 32, 16}, {1, -1, 1, 10}};
  for (const Case& c : cases) {
    PtrListOwner owner(ptr_list_new(c.capacity, c.step), false);
    EXPECT_EQ(owner.list->capacity, c.wantCapacity) << c.capacity;
    EXPECT_EQ(owner.list->growStep, c.step <= 0 ? 10 : c.step);
    EXPECT_EQ(owner.list->growStep, c.wantStep);
    EXPECT_EQ(owner.list->count, 0);
  }
  PtrListOwner defaults(ptr_list_new_default(), false);
  EXPECT_EQ(defaults.list->capacity, 10);
  EXPECT_EQ(defaults.list->growStep, 10);
}

TEST(PtrList, GrowsLinearlyByItsStepAndKeepsOrder) {
  PtrListOwner small(ptr_list_new_default(), false);
  // Append returns the new count, so the i-th call yields i.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(ptr_list_append(small.list, as_slot(i)), i);
  EXPECT_EQ(small.list->capacity, 10);
  // The array is full at 10, so the eleventh element adds one step: 10 + 10 = 20. Below, the 33rd
  // element takes 32 to 32 + 16 = 48, not to double.
  EXPECT_EQ(ptr_list_append(small.list, as_slot(11)), 11);
  EXPECT_EQ(small.list->capacity, 20);

  PtrListOwner chunks(ptr_list_new(32, 16), false);
  for (int i = 0; i < 33; ++i) ptr_list_append(chunks.list, as_slot(i));
  EXPECT_EQ(chunks.list->capacity, 48);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(ptr_list_get(chunks.list, i), as_slot(i));
  // Slots gained by growing but not yet used must be null, not leftover memory.
  for (int i = 33; i < 48; ++i) EXPECT_EQ(chunks.list->items[i], nullptr);
}

// Indexes below 0 insert at the front and those above count at the end, so an insert succeeds for
// any index.
TEST(PtrList, InsertClampsTheIndex) {
  struct Case {
    int32_t index;
    std::vector<std::string> want;
  } cases[] = {{-3, {"x", "a", "b"}},
               {0, {"x", "a", "b"}},
               {1, {"a", "x", "b"}},
               {2, {"a", "b", "x"}},
               {7, {"a", "b", "x"}}};
  for (const Case& c : cases) {
    // Capacity 2 is used up by a and b, so each insert also has to grow the array, by one step to
    // 3, while it shifts elements.
    PtrListOwner owner(ptr_list_new(2, 1), false);
    char a[] = "a", b[] = "b", x[] = "x";
    ptr_list_append(owner.list, a);
    ptr_list_append(owner.list, b);
    EXPECT_EQ(ptr_list_insert(owner.list, c.index, x), 1);
    EXPECT_EQ(strings_of(owner.list), c.want) << "index " << c.index;
    EXPECT_EQ(owner.list->capacity, 3);
  }
}

TEST(PtrList, GetSetAndRemoveAbsorbOutOfRangeIndexes) {
  PtrListOwner owner(ptr_list_new_default(), false);
  char a[] = "a", b[] = "b", c[] = "c", z[] = "z";
  ptr_list_append(owner.list, a);
  ptr_list_append(owner.list, b);
  ptr_list_append(owner.list, c);
  // 3 equals count but lies within the capacity of 10, so it shows that the check uses count; 100
  // lies beyond both.
  for (int32_t bad : {-1, 3, 100}) {
    EXPECT_EQ(ptr_list_get(owner.list, bad), nullptr);
    ptr_list_set(owner.list, bad, z);
    EXPECT_EQ(ptr_list_remove_at(owner.list, bad), nullptr);
  }
  EXPECT_EQ(strings_of(owner.list), (std::vector<std::string>{"a", "b", "c"}));
  ptr_list_set(owner.list, 1, z);
  EXPECT_EQ(ptr_list_remove_at(owner.list, 0), a);
  EXPECT_EQ(strings_of(owner.list), (std::vector<std::string>{"z", "c"}));
  // Removal moves the later elements down and clears the slot this vacates, so no stale second
  // pointer to c remains.
  EXPECT_EQ(owner.list->items[2], nullptr);
  EXPECT_EQ(owner.list->count, 2);
}

TEST(PtrList, SearchesMatchHeapCopiesWithStrEqual) {
  PtrListOwner owner(ptr_list_new(4, 4), true);
  // "abc" is stored twice, at 0 and 2, so the forward and backward searches must give different
  // answers. The copies have their own addresses, so only comparing text can find them.
  for (const char* s : {"abc", "def", "abc", "ghi"}) ptr_list_append(owner.list, strdup(s));
  char key[] = "abc";
  EXPECT_EQ(ptr_list_contains(owner.list, key, str_equal), 1);
  EXPECT_EQ(ptr_list_index_of(owner.list, key, str_equal), 0);
  EXPECT_EQ(ptr_list_last_index_of(owner.list, key, str_equal), 2);
  EXPECT_EQ(ptr_list_contains(owner.list, "xyz", str_equal), 0);
  EXPECT_EQ(ptr_list_index_of(owner.list, "xyz", str_equal), -1);
  EXPECT_EQ(ptr_list_last_index_of(owner.list, "xyz", str_equal), -1);

  // remove_match does not free the element: it is still ours to free (the leak checker
  // of the sanitizer build would see a double free or a leak otherwise).
  char* removed = static_cast<char*>(ptr_list_get(owner.list, 1));
  EXPECT_EQ(ptr_list_remove_match(owner.list, "def", str_equal), 1);
  EXPECT_EQ(ptr_list_remove_match(owner.list, "def", str_equal), -1);
  EXPECT_STREQ(removed, "def");
  std::free(removed);
  EXPECT_EQ(strings_of(owner.list), (std::vector<std::string>{"abc", "abc", "ghi"}));
  EXPECT_EQ(owner.list->items[3], nullptr);
}

// These functions take pointers to the values and compare what they point to. int_equal therefore
// does not suit numbers stored with as_slot, unlike linked_list_int_equal, which compares the
// slots themselves.
TEST(PtrList, EqualityFunctions) {
  int32_t one = 1, alsoOne = 1, two = 2;
  EXPECT_EQ(int_equal(&one, &alsoOne), 1);
  EXPECT_EQ(int_equal(&one, &one), 1);
  EXPECT_EQ(int_equal(&one, &two), 0);
  char a[] = "same", b[] = "same";
  EXPECT_EQ(str_equal(a, b), 1);
  EXPECT_EQ(str_equal(a, "other"), 0);
  EXPECT_EQ(str_equal(a, a), 1);
}

TEST(PtrList, ClearKeepsCapacityAndFreesOnlyWhenAsked) {
  // Integers kept in the slots: a clear without freeing must not touch them.
  PtrList* numbers = ptr_list_new(2, 2);
  for (int i = 1; i <= 5; ++i) ptr_list_append(numbers, as_slot(i * 1000));
  // Five values with step 2 take the capacity from 2 through 4 to 6.
  EXPECT_EQ(numbers->capacity, 6);
  ptr_list_clear(numbers, 0);
  EXPECT_EQ(numbers->count, 0);
  EXPECT_EQ(numbers->capacity, 6);
  // Clearing wipes all six slots yet keeps the array, so the next append starts at index 0 without
  // growing.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(numbers->items[i], nullptr);
  ptr_list_append(numbers, as_slot(7));
  EXPECT_EQ(ptr_list_get(numbers, 0), as_slot(7));
  ptr_list_free(numbers, 0);

  // Heap strings with a null slot among them: freed with the list (the leak checker
  // of the sanitizer build sees a missing free).
  PtrList* strings = ptr_list_new_default();
  ptr_list_append(strings, strdup("one"));
  ptr_list_append(strings, nullptr);
  ptr_list_append(strings, strdup("three"));
  ptr_list_clear(strings, 1);
  EXPECT_EQ(strings->count, 0);
  ptr_list_append(strings, strdup("four"));
  ptr_list_free(strings, 1);
}

// The inner block ends before the list is used, so the owner's destructor has already run. Release
// sets its pointer to null, which leaves the destructor nothing to free.
TEST(PtrList, OwnerReleasesOrHandsOver) {
  PtrList* handed;
  {
    PtrListOwner owner(ptr_list_new_default());
    ptr_list_append(owner.list, strdup("kept"));
    handed = owner.release();
    EXPECT_EQ(owner.list, nullptr);
  }
  EXPECT_STREQ(static_cast<char*>(ptr_list_get(handed, 0)), "kept");
  // After release the caller owns list and elements alike and has to free both, hence the 1.
  ptr_list_free(handed, 1);
}

}  // namespace
}  // namespace zuzi
