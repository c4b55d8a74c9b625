// Reading and patching relative calls and send sites in finished machine
// code. Bytes are written one at a time: the sites need not be aligned.
#include "jit/call_sites.h"

#include "platform/host/messages.h"

namespace {

uint8_t* byteAt(uvlIntptr_t address) { return reinterpret_cast<uint8_t*>(address); }

uvlInt wordAt(uvlIntptr_t address) {
  return static_cast<uvlInt>(byteAt(address)[0]) | static_cast<uvlInt>(byteAt(address)[1]) << 8 |
         static_cast<uvlInt>(byteAt(address)[2]) << 16 | static_cast<uvlInt>(byteAt(address)[3]) << 24;
}

void putWordAt(uvlIntptr_t address, uvlInt value) {
  for (int i = 0; i < 4; i++) byteAt(address)[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" {

uvlIntptr_t callTargetFromReturnAddress(uvlIntptr_t returnAddress) {
  return returnAddress + wordAt(returnAddress - 4);
}

void relocateCallBeforeReturnPCby(uvlIntptr_t returnAddress, vlInt delta) {
  putWordAt(returnAddress - 4, wordAt(returnAddress - 4) + static_cast<uvlInt>(delta));
}

vlInt rewriteInlineCacheAttagtarget(uvlIntptr_t returnAddress, vlInt tag, uvlIntptr_t target) {
  if (target < minValidCallAddress) vlError("linking callsite to invalid address");
  putWordAt(returnAddress - 9, static_cast<uvlInt>(tag));
  putWordAt(returnAddress - 4, static_cast<uvlInt>(target - returnAddress));
  return 10;
}

}  // extern "C"
