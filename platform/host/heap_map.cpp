// The heap map: a sparse bitmap over the 32-bit address space.
#include "platform/host/heap_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/messages.h"

namespace {

constexpr size_t MapPageBytes = 1u << 20;  // the bits of 16 MiB of words

void checkAligned(vlInt address) {
  if ((address & 3) != 0) vlError("misaligned word");
}

}  // namespace

extern "C" {

// One page per 16 MiB of addresses, null until a word in it is marked;
// visible by name to a debugger.
uint8_t* mapPages[256];

void heapMapAtWordPut(vlInt address, vlInt flag) {
  checkAligned(address);
  const uvlInt a = static_cast<uvlInt>(address);
  uint8_t*& page = mapPages[a >> 24];
  if (page == nullptr) {
    page = static_cast<uint8_t*>(calloc(MapPageBytes, 1));
    if (page == nullptr) {
      perror("heapMap malloc");
      exit(1);
    }
  }
  const uint8_t bit = static_cast<uint8_t>(1u << ((a >> 2) & 7));
  uint8_t& byte = page[(a >> 5) & 0x7FFFF];
  byte = flag ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

vlInt heapMapAtWord(vlInt address) {
  checkAligned(address);
  const uvlInt a = static_cast<uvlInt>(address);
  const uint8_t* page = mapPages[a >> 24];
  if (page == nullptr) return 0;
  return (page[(a >> 5) & 0x7FFFF] >> ((a >> 2) & 7)) & 1;
}

void clearHeapMap(void) {
  for (uint8_t* page : mapPages)
    if (page != nullptr) memset(page, 0, MapPageBytes);
}

}  // extern "C"
