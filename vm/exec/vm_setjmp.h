// The VM's own non-local jump: saves and restores only EBX, ESI, EDI, EBP, ESP
// and EIP (no signal mask), in a 16-word buffer whose layout the callback
// records rely on. Code between a vlSetjmp and its vlLongjmp holds no objects
// with destructors.
#pragma once

#include "vm/vltypes.h"

// Words 0..5: EBX, ESI, EDI, EBP, ESP (as after the setjmp's return), EIP.
// The remaining words are reserved and never written.
using vlJmpBuf = vlInt[16];

constexpr int vlJmpBufWords = 16;
constexpr int vlJmpBufEbx = 0;
constexpr int vlJmpBufEsi = 1;
constexpr int vlJmpBufEdi = 2;
constexpr int vlJmpBufEbp = 3;
constexpr int vlJmpBufEsp = 4;
constexpr int vlJmpBufEip = 5;

extern "C" {

// Answers 0 when called, and the value handed to vlLongjmp (1 for 0) when a
// jump comes back to it.
int vlSetjmp(vlJmpBuf buffer) __attribute__((returns_twice));

// Resumes the vlSetjmp that filled the buffer; its frame must still be live.
[[noreturn]] void vlLongjmp(vlJmpBuf buffer, int value);

}  // extern "C"
