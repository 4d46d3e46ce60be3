// Singly linked list of pointer-sized values. The header is laid out like a node
// (its first member is the link), so a walk can start from the header itself.
#pragma once

#include <cstdint>

#include "util/ptr_list.h"

namespace zuzi {

struct LinkedListNode {
  LinkedListNode* next;
  void* value;
};

struct LinkedList {
  LinkedListNode* first;
  int32_t count;
};

LinkedList* linked_list_new();
// The new node, linked at the tail; nullptr for a null list.
LinkedListNode* linked_list_append(LinkedList* list, void* value);
// Inserts before the element at index (index == count appends). 1 done, 0 bad index.
int linked_list_insert_at(LinkedList* list, int32_t index, void* value);
// Unlinks and frees the node at index and returns its value; nullptr for a bad index.
void* linked_list_remove_at(LinkedList* list, int32_t index);
// Removes the first element for which match(value, key) is non-zero; returns its value.
void* linked_list_remove_match(LinkedList* list, const void* key, MatchFn match);
// Replaces the value at index and returns the old one; nullptr for a bad index.
void* linked_list_set_at(LinkedList* list, int32_t index, void* value);
void* linked_list_get(const LinkedList* list, int32_t index);
int32_t linked_list_index_of(const LinkedList* list, const void* key, MatchFn match);
int linked_list_contains(const LinkedList* list, const void* key, MatchFn match);
// Frees every node; values are released with free() when freeValues is non-zero.
void linked_list_clear(LinkedList* list, int freeValues);
void linked_list_free(LinkedList* list, int freeValues);

// Comparison functions for values that are strings or integers stored in the slot.
int linked_list_str_equal(const void* value, const void* key);
int linked_list_int_equal(const void* value, const void* key);

}  // namespace zuzi
