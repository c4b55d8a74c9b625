// Reading an image file into a new heap.
#pragma once

#include <cstdint>

#include "platform/image_file.h"
#include "vm/vltypes.h"

extern "C" {

// Reads the image whose header starts at imageOffset in file; the desired
// heap size is not used. Answers the data size; every failure ends the
// process.
vlInt readImageFromFileHeapSizeStartingAt(vlImageFile file, vlInt desiredHeapSize, int64_t imageOffset);

}  // extern "C"
