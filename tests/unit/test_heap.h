// A small heap for object-memory tests, laid out as the image loader leaves
// one: new space, then one old-space segment holding nil, false, true, the
// free-lists object, the hidden roots with class-table page 0 and the
// remembered set, one free chunk, and the final bridge. Each test builds its
// own and releases it, so any number of heaps can come and go in one process
// (the start-up allocation, which a process may make once, is not used).
#pragma once

#include <vector>

#include "vm/vltypes.h"

struct TestHeapOptions {
  vlInt edenBytes = 256 * 1024;
  vlInt numStackPages = 0;
  uvlInt oldSpaceBytes = 1024 * 1024;   // the first segment, bridge included
  vlInt rememberedSetSlots = 64;
};

struct TestHeap {
  explicit TestHeap(const TestHeapOptions& options = {});
  ~TestHeap();
  TestHeap(const TestHeap&) = delete;
  TestHeap& operator=(const TestHeap&) = delete;

  vlInt block = 0;       // the block holding new space and the first segment
  uvlInt blockBytes = 0;
  vlInt freeListsObj = 0;
  vlInt firstFree = 0;   // the free chunk after the fixed objects
};

// Writes a hidden word object (class index 18, format 10) of exactly bytes at
// start, so that memory taken out of free space can still be walked. Answers
// the object.
vlInt formatAsWordObject(vlInt start, uvlInt bytes);
// An old-space object of bytes (taken from free space), or 0.
vlInt allocateOldWordObject(uvlInt bytes);

// The objects of old space, nilObj to endOfMemory; fails the current test
// unless the walk ends exactly at endOfMemory.
std::vector<vlInt> walkOldSpace();
