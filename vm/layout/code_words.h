// Unaligned words inside machine code: the one reader and writer of the
// 32-bit operands, displacements and tags that instructions carry at any
// byte offset. Generated code is not word-aligned, so every access goes
// through a byte copy; the compiler turns it into one move.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

inline uvlInt codeWordAt(uvlIntptr_t address) {
  uvlInt word;
  __builtin_memcpy(&word, reinterpret_cast<const void*>(address), sizeof word);
  return word;
}
inline void codeWordAtput(uvlIntptr_t address, uvlInt word) {
  __builtin_memcpy(reinterpret_cast<void*>(address), &word, sizeof word);
}
// The word that ends at address (an instruction's last operand).
inline uvlInt codeWordBefore(uvlIntptr_t address) { return codeWordAt(address - 4); }
inline void codeWordBeforeput(uvlIntptr_t address, uvlInt word) { codeWordAtput(address - 4, word); }
inline uint16_t codeHalfWordAt(uvlIntptr_t address) {
  uint16_t half;
  __builtin_memcpy(&half, reinterpret_cast<const void*>(address), sizeof half);
  return half;
}
inline uint8_t codeByteAt(uvlIntptr_t address) { return *reinterpret_cast<const uint8_t*>(address); }
