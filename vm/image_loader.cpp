// The image loader. Loading is not part of this build yet: the loader says so
// and ends the process, so that a found image never looks like a clean run.
#include "vm/image_loader.h"

#include <cstdio>
#include <cstdlib>

#include "platform/command_line.h"

extern "C" {

vlInt readImageFromFileHeapSizeStartingAt(vlImageFile file, vlInt desiredHeapSize, int64_t imageOffset) {
  fprintf(stderr, "%s: this build of the VM cannot load images yet.\n", tempImageNameAttempt);
  exit(1);
}

}  // extern "C"
