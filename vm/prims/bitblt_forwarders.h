// The core's forwarders to the BitBlt plug-in: each binds the function of its
// own name in "BitBltPlugin" on every call and answers 0 when it is absent.
#pragma once

#include "vm/vltypes.h"

extern "C" {

vlInt loadBitBltFrom(vlInt bitBltObject);
vlInt copyBits(void);
vlInt copyBitsFromtoat(vlInt startX, vlInt stopX, vlInt yValue);

}  // extern "C"
