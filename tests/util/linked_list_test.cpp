/*
 * Exercises the linked list through two kinds of content: integers stored directly in the value
 * pointers, and heap strings the list is asked to free. The first test drives one list through a
 * chain of changes, so each expectation depends on the steps before it. The second covers the flag
 * of clear and free that decides whether the values are released too.
 */
#include "util/linked_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zuzi {
namespace {

// Such a value is a number and no address: it may be compared but never dereferenced or freed.
void* v(intptr_t n) { return reinterpret_cast<void*>(n); }

TEST(LinkedListTest, AppendRemoveInsertAndSearch) {
  LinkedList* list = linked_list_new();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(linked_list_append(nullptr, v(1)), nullptr);

  for (intptr_t i = 1; i <= 4; ++i) ASSERT_NE(linked_list_append(list, v(i)), nullptr);
  EXPECT_EQ(list->count, 4);
  // Valid positions run from 0 to count - 1, so 4 is already outside a list of four. Out-of-range
  // removals return null and change nothing.
  EXPECT_EQ(linked_list_remove_at(list, 4), nullptr);
  EXPECT_EQ(linked_list_remove_at(list, -1), nullptr);
  EXPECT_EQ(linked_list_remove_at(list, 3), v(4));  // the tail, as the pools take it
  EXPECT_EQ(linked_list_remove_at(list, 0), v(1));
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(linked_list_get(list, 0), v(2));

  EXPECT_EQ(linked_list_insert_at(list, 0, v(9)), 1);
  // Inserting at the index equal to count appends. The next line goes one further than that, 5
  // with four values, and is refused with 0.
  EXPECT_EQ(linked_list_insert_at(list, 3, v(8)), 1);
  EXPECT_EQ(linked_list_insert_at(list, 5, v(7)), 0);
  // 9 2 3 8
  EXPECT_EQ(linked_list_index_of(list, v(3), linked_list_int_equal), 2);
  EXPECT_EQ(linked_list_contains(list, v(5), linked_list_int_equal), 0);
  // Returns the value it replaces, so a caller that owns the values can release the old one.
  EXPECT_EQ(linked_list_set_at(list, 1, v(6)), v(2));
  EXPECT_EQ(linked_list_remove_match(list, v(8), linked_list_int_equal), v(8));
  EXPECT_EQ(list->count, 3);
  intptr_t expected[] = {9, 6, 3};
  int i = 0;
  for (LinkedListNode* n = list->first; n != nullptr; n = n->next)
    EXPECT_EQ(n->value, v(expected[i++]));
  // Without this check a chain that ends early would pass, as the loop compares only the nodes it
  // reaches.
  EXPECT_EQ(i, 3);
  // 0 leaves the values alone; freeing these integers as pointers would crash.
  linked_list_free(list, 0);
}

TEST(LinkedListTest, ClearFreesOwnedStrings) {
  LinkedList* list = linked_list_new();
  linked_list_append(list, strdup("a"));
  linked_list_append(list, strdup("b"));
  // The literal has a different address from the stored copy, so a match proves that the text is
  // compared.
  EXPECT_EQ(linked_list_index_of(list, "b", linked_list_str_equal), 1);
  linked_list_clear(list, 1);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->first, nullptr);
  linked_list_append(list, strdup("c"));
  linked_list_free(list, 1);  // the sanitizer build checks that nothing leaks
}

}  // namespace
}  // namespace zuzi
