// The open-handle table: the set of file handles that the file back end opened
// and has not closed, each with the generation of its open.
#include <cstdlib>

#include "platform/host/messages.h"
#include "plugins/FilePlugin/file_record.h"

namespace {

// The slot where a probe for handle stops (the handle's own or the first
// empty one on its path), or -1 when every slot holds another handle.
int32_t probe(const OpenHandleSlot* slots, int32_t capacity, uint32_t handle) {
  if (capacity <= 0) return -1;
  int32_t home = static_cast<int32_t>(handle % static_cast<uint32_t>(capacity));
  for (int32_t step = 0; step < capacity; step++) {
    int32_t i = (home + step) % capacity;
    if (slots[i].handle == handle || slots[i].handle == 0) return i;
  }
  return -1;
}

void rehash(OpenHandleTable* table, int32_t newCapacity) {
  auto fresh = static_cast<OpenHandleSlot*>(calloc(static_cast<size_t>(newCapacity), sizeof(OpenHandleSlot)));
  if (fresh == nullptr) vlError("out of memory for the open-file table");
  for (int32_t i = 0; i < table->capacity; i++) {
    if (table->slots[i].handle == 0) continue;
    fresh[probe(fresh, newCapacity, table->slots[i].handle)] = table->slots[i];
  }
  free(table->slots);
  table->slots = fresh;
  table->capacity = newCapacity;
}

}  // namespace

extern "C" {

void AddHandleToTable(OpenHandleTable* table, uint32_t handle, uint32_t generation) {
  if (handle == 0) return;
  int32_t slot = probe(table->slots, table->capacity, handle);
  if (slot < 0) {
    rehash(table, table->capacity <= 1 ? 5 : 2 * table->capacity - 1);
    slot = probe(table->slots, table->capacity, handle);
  }
  table->slots[slot] = {handle, generation};
  table->count++;
}

uint32_t handleTableGeneration(const OpenHandleTable* table, uint32_t handle) {
  if (table == nullptr || handle == 0) return 0;
  int32_t slot = probe(table->slots, table->capacity, handle);
  return slot >= 0 && table->slots[slot].handle == handle ? table->slots[slot].generation : 0;
}

int handleTableHolds(const OpenHandleTable* table, uint32_t handle, uint32_t generation) {
  uint32_t stored = handleTableGeneration(table, handle);
  return stored != 0 && stored == generation;
}

void RemoveHandleFromTable(OpenHandleTable* table, uint32_t handle) {
  int32_t slot = probe(table->slots, table->capacity, handle);
  if (slot < 0 || table->slots[slot].handle != handle) return;
  table->slots[slot] = {0, 0};
  table->count--;
  // Close the gap: every handle further along the run must stay reachable
  // from its home slot.
  for (int32_t i = (slot + 1) % table->capacity; table->slots[i].handle != 0; i = (i + 1) % table->capacity) {
    int32_t home = probe(table->slots, table->capacity, table->slots[i].handle);
    if (home != i) {
      table->slots[home] = table->slots[i];
      table->slots[i] = {0, 0};
    }
  }
  if (table->capacity > 5 && table->capacity > 4 * table->count) rehash(table, (table->capacity + 1) / 2);
}

}  // extern "C"
