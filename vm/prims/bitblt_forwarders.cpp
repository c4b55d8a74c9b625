// Forwarders to the BitBlt plug-in's transfer functions. They bind by name on
// every call rather than once, so that unloading and reloading the plug-in
// never leaves a stale address behind.
#include "vm/prims/bitblt_forwarders.h"

#include "platform/modules/module_loader.h"
#include "vm/exec/execution_registers.h"

extern "C" {

namespace {
constexpr const char* BitBltModule = "BitBltPlugin";

// Without the plug-in the call fails with 1, unless a code is already set.
vlInt notBound() {
  if (!primFailCode) primFailCode = 1;
  return 0;
}
}

vlInt loadBitBltFrom(vlInt bitBltObject) {
  auto function = reinterpret_cast<vlInt (*)(vlInt)>(ioLoadFunctionFrom("loadBitBltFrom", BitBltModule));
  return function != nullptr ? function(bitBltObject) : notBound();
}

vlInt copyBits(void) {
  auto function = reinterpret_cast<vlInt (*)(void)>(ioLoadFunctionFrom("copyBits", BitBltModule));
  return function != nullptr ? function() : notBound();
}

vlInt copyBitsFromtoat(vlInt startX, vlInt stopX, vlInt yValue) {
  auto function = reinterpret_cast<vlInt (*)(vlInt, vlInt, vlInt)>(ioLoadFunctionFrom("copyBitsFromtoat", BitBltModule));
  return function != nullptr ? function(startX, stopX, yValue) : notBound();
}

}  // extern "C"
