// The VM's clocks: microseconds since 1901-01-01 00:00 UTC.
#pragma once

#include <cstdint>

extern "C" {

// Starts the clocks; answers the UTC microseconds at start-up.
uint64_t ioInitTime(void);

}  // extern "C"
