// Object format: the well-known object globals, the identity-hash generator
// and the out-of-line walking step.
#include "vm/memory/object_format.h"

#include "platform/host/messages.h"

extern "C" {

vlInt hiddenRootsObj;
vlInt classTableFirstPage;
vlInt numClassTablePages;
vlInt classTableIndex;
uvlInt lastHash;

void characterTable() { vlError("shouldNotImplement"); }

vlInt noInlineObjectAfterlimit(vlInt obj, vlInt limit) { return objectAfterlimit(obj, limit); }

}  // extern "C"

namespace {
// Replaces a zero generator state, from which multiplication never escapes.
// Any non-zero value works: 16807 is odd, so no later state is zero either.
constexpr uvlInt HashSeed = 0x2545F491;
}  // namespace

extern "C" vlInt newObjectHash() {
  uvlInt state = lastHash == 0 ? HashSeed : lastHash;
  uvlInt trial;
  do {
    state *= 16807u;
    trial = (state >> 4) + state;
  } while ((trial & HashMask) == 0);
  lastHash = state;
  return static_cast<vlInt>(trial);
}
