/*
 * Edits a list by finding the node before a position and changing its link; the header stands in
 * as the node before index 0, so the head needs no special case. count must always match the
 * chain, because the bounds checks and the search for the tail rely on it. Nodes belong to the
 * list, while values are freed only when clear or free is told to do so.
 */
#include "util/linked_list.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zuzi {
namespace {

// The node before index (the header itself for index 0), or nullptr.
LinkedListNode* node_before(LinkedList* list, int32_t index) {
  // Only next may be used through this pointer while it is the header, since value would overlay
  // count. Index 0 returns the header, index 2 the second node.
  auto* node = reinterpret_cast<LinkedListNode*>(list);
  for (int32_t i = 0; i < index && node != nullptr; ++i) node = node->next;
  return node;
}

}  // namespace

static_assert(offsetof(LinkedList, first) == offsetof(LinkedListNode, next),
              "the list header must start like a node");

LinkedList* linked_list_new() {
  // Zeroed memory is already a valid empty list. The result is null when memory runs out.
  auto* list = static_cast<LinkedList*>(std::calloc(1, sizeof(LinkedList)));
  return list;
}

LinkedListNode* linked_list_append(LinkedList* list, void* value) {
  if (list == nullptr) return nullptr;
  auto* node = static_cast<LinkedListNode*>(std::calloc(1, sizeof(LinkedListNode)));
  if (node == nullptr) return nullptr;
  node->value = value;
  // count steps from the header end at the last node, or at the header itself when the list is
  // empty. The walk makes each append slower as the list grows.
  LinkedListNode* tail = node_before(list, list->count);
  tail->next = node;
  ++list->count;
  return node;
}

int linked_list_insert_at(LinkedList* list, int32_t index, void* value) {
  if (list == nullptr || index < 0 || index > list->count) return 0;
  auto* node = static_cast<LinkedListNode*>(std::calloc(1, sizeof(LinkedListNode)));
  if (node == nullptr) return 0;
  node->value = value;
  LinkedListNode* before = node_before(list, index);
  // The new node takes over the rest of the chain first; the other order would lose it.
  node->next = before->next;
  before->next = node;
  ++list->count;
  return 1;
}

void* linked_list_remove_at(LinkedList* list, int32_t index) {
  // A stored null value gives the same result as a bad index.
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  LinkedListNode* before = node_before(list, index);
  LinkedListNode* node = before->next;
  before->next = node->next;
  void* value = node->value;
  std::free(node);
  --list->count;
  return value;
}

void* linked_list_remove_match(LinkedList* list, const void* key, MatchFn match) {
  // A null list or match gives -1 and so ends in nullptr.
  int32_t index = linked_list_index_of(list, key, match);
  return index < 0 ? nullptr : linked_list_remove_at(list, index);
}

void* linked_list_set_at(LinkedList* list, int32_t index, void* value) {
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  // index < count guarantees that a node follows the one found.
  LinkedListNode* node = node_before(list, index)->next;
  void* old = node->value;
  node->value = value;
  return old;
}

void* linked_list_get(const LinkedList* list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  return node_before(const_cast<LinkedList*>(list), index)->next->value;
}

int32_t linked_list_index_of(const LinkedList* list, const void* key, MatchFn match) {
  if (list == nullptr || match == nullptr) return -1;
  int32_t index = 0;
  for (LinkedListNode* node = list->first; node != nullptr; node = node->next, ++index) {
    if (match(node->value, key)) return index;
  }
  return -1;
}

int linked_list_contains(const LinkedList* list, const void* key, MatchFn match) {
  return linked_list_index_of(list, key, match) >= 0 ? 1 : 0;
}

void linked_list_clear(LinkedList* list, int freeValues) {
  if (list == nullptr) return;
  LinkedListNode* node = list->first;
  while (node != nullptr) {
    // Read before the node is freed, as it cannot be read afterwards.
    LinkedListNode* next = node->next;
    if (freeValues) std::free(node->value);
    std::free(node);
    node = next;
  }
  // Resetting the header leaves an empty list that can be used again.
  list->first = nullptr;
  list->count = 0;
}

void linked_list_free(LinkedList* list, int freeValues) {
  // A null list is fine: clear returns at once and free ignores null.
  linked_list_clear(list, freeValues);
  std::free(list);
}

int linked_list_str_equal(const void* value, const void* key) {
  if (value == nullptr || key == nullptr) return value == key;
  return std::strcmp(static_cast<const char*>(value), static_cast<const char*>(key)) == 0;
}

// Compares the slots themselves, so the integer is stored in the pointer and not behind it.
int linked_list_int_equal(const void* value, const void* key) { return value == key; }

}  // namespace zuzi
