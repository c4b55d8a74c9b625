// Words shared between threads without a lock. On this 32-bit processor a
// plain 64-bit load or store is two 32-bit moves, and a reader on another
// thread can see half of an update; every 64-bit value that more than one
// thread touches goes through these single 8-byte accesses instead (SSE2
// movq), and must be 8-byte aligned.
#pragma once

#include <cstdint>

static_assert(__atomic_always_lock_free(8, nullptr), "8-byte atomics must not fall back to a lock");

// The callers promise 8-byte alignment; the aligned types tell the compiler,
// which otherwise (the ABI aligns 64-bit integers to 4 here) may call a
// library routine instead of emitting one instruction. (typedef, because
// clang ignores the attribute on a using-alias.)
typedef uint64_t vlAlignedU64 __attribute__((aligned(8)));
typedef int64_t vlAlignedS64 __attribute__((aligned(8)));

inline uint64_t vlLoad64(const uint64_t* word) {
  return __atomic_load_n(reinterpret_cast<const vlAlignedU64*>(word), __ATOMIC_RELAXED);
}
inline int64_t vlLoad64(const int64_t* word) {
  return __atomic_load_n(reinterpret_cast<const vlAlignedS64*>(word), __ATOMIC_RELAXED);
}
inline void vlStore64(uint64_t* word, uint64_t value) {
  __atomic_store_n(reinterpret_cast<vlAlignedU64*>(word), value, __ATOMIC_RELAXED);
}
inline void vlStore64(int64_t* word, int64_t value) {
  __atomic_store_n(reinterpret_cast<vlAlignedS64*>(word), value, __ATOMIC_RELAXED);
}

inline void vlFullFence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
