// The file record: the 24-byte body of the ByteArray through which the image
// holds an open file, and the back end's open-handle table that vouches for it.
#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian, the whole body of a 24-byte ByteArray. The image may save,
// copy or forge these bytes, so no field is trusted until the open-handle
// table confirms the handle and its generation.
struct FileRecord {
  int32_t session;        // the run that opened it; 0 after close or a failed open
  uint32_t fileHandle;    // descriptor + 1, so 0 always means "no handle"; 0 after close
  int64_t reservedSize;   // written 0 in standard-stream records only; never read
  uint8_t writable;       // opened for writing (and standard output and error)
  uint8_t reserved1;      // written 0 in standard-stream records only; never read
  uint8_t reserved2;      // never read
  uint8_t isConsole;      // a terminal; set only in standard-stream records
  uint32_t generation;    // which open of this descriptor the record belongs to
};

static_assert(sizeof(FileRecord) == 24, "the record fills a 24-byte ByteArray");
static_assert(offsetof(FileRecord, fileHandle) == 4 && offsetof(FileRecord, reservedSize) == 8 &&
                  offsetof(FileRecord, writable) == 16 && offsetof(FileRecord, isConsole) == 19 &&
                  offsetof(FileRecord, generation) == 20,
              "the record's layout is the image's");

constexpr uint32_t fileHandleOfDescriptor(int fd) { return static_cast<uint32_t>(fd) + 1; }
constexpr int descriptorOfFileHandle(uint32_t handle) { return static_cast<int>(handle - 1); }

extern "C" {

// One slot of the open-handle table: a handle (0: empty) and the generation
// of the open that put it there. A descriptor number that the system hands
// out again gets a new generation, so a stale record of the old open fails.
struct OpenHandleSlot {
  uint32_t handle;
  uint32_t generation;
};

// Open addressing from home slot handle % capacity, one wrap at most.
// count is additions minus removals (the standard handles are added again on
// every call, so it may exceed the handles present).
struct OpenHandleTable {
  int32_t count;
  int32_t capacity;  // 0 until the first addition; then 5, 9, 17, ...
  OpenHandleSlot* slots;
};

// Adds the handle with its generation (a null handle is ignored); a handle
// already present takes the new generation.
void AddHandleToTable(OpenHandleTable* table, uint32_t handle, uint32_t generation);
// 1 when the handle is present with exactly that generation.
int handleTableHolds(const OpenHandleTable* table, uint32_t handle, uint32_t generation);
// The generation stored with the handle, or 0 when it is absent.
uint32_t handleTableGeneration(const OpenHandleTable* table, uint32_t handle);
// Removes the handle (nothing happens when it is absent), then shrinks the
// table once it is less than a quarter full.
void RemoveHandleFromTable(OpenHandleTable* table, uint32_t handle);

}  // extern "C"
