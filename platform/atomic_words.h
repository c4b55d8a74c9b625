// Words shared between threads without a lock. On this 32-bit processor a
// plain 64-bit load or store is two 32-bit moves, and a reader on another
// thread can see half of an update; every 64-bit value that more than one
// thread touches goes through these single 8-byte accesses instead (SSE2
// movq), and must be 8-byte aligned.
#pragma once

#include <cstdint>

static_assert(__atomic_always_lock_free(8, nullptr), "8-byte atomics must not fall back to a lock");

inline uint64_t vlLoad64(const uint64_t* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
inline int64_t vlLoad64(const int64_t* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
inline void vlStore64(uint64_t* word, uint64_t value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }
inline void vlStore64(int64_t* word, int64_t value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

inline void vlFullFence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
