// Machine-word types in which every object pointer and integer crosses an
// interface. The VM is a 32-bit program: a word is 4 bytes, a pointer too.
#pragma once

#include <cstdint>

using vlInt = int32_t;          // signed machine word: object pointers, integers
using uvlInt = uint32_t;        // unsigned machine word
using vlIntptr_t = intptr_t;    // signed pointer-sized integer
using uvlIntptr_t = uintptr_t;  // unsigned pointer-sized integer
using vlLong = int64_t;
using uvlLong = uint64_t;

static_assert(sizeof(void*) == 4, "the VM is built for a 32-bit address space (-m32)");
static_assert(sizeof(vlInt) == sizeof(vlIntptr_t));

constexpr vlInt BytesPerWord = 4;
constexpr vlInt BytesPerOop = 4;
constexpr vlInt ShiftForWord = 2;
