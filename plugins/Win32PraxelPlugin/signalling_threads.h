// The threads that report to the image through external semaphores: the
// child-exit watcher (signals when any of up to 64 children ends) and the
// one-byte readers (read a byte from a descriptor into one of 512 slots and
// signal the semaphore of the slot's index). They never touch image objects.
#pragma once

#include <cstdint>
#include <memory>

#include "plugins/Win32PraxelPlugin/host_handles.h"

constexpr int MaxWatchedChildren = 64;
constexpr int ReaderSlotCount = 512;

// Starts a watcher over the children's pidfds (duplicated for the thread);
// null when the thread cannot be made.
std::shared_ptr<ThreadControl> startExitWatcher(const int* pidfds, int count, int32_t semaphoreIndex);

// Resets the slot and starts a reader of one byte from fd (duplicated for the
// thread) that owns it; null when the thread cannot be made.
std::shared_ptr<ThreadControl> startByteReader(int slot, int fd);

// A slot's values as the reader left them: byte, count (0 or 1), status
// (non-zero for a read that succeeded).
struct ReaderSlot {
  int32_t byte;
  int32_t count;
  int32_t status;
};
ReaderSlot readerSlot(int slot);
