// The snapshot: writing the running heap as an image file that resumes where
// it saved itself, and voiding the VM's derived state (frames, machine code,
// module bindings) that the snapshot and a few primitives need gone first.
//
// The file is written beside the image under a temporary name and replaces
// the image only once every byte, the sync and the close have succeeded: a
// failed snapshot leaves the previous image as it was.
#pragma once

#include "platform/host/image_file.h"
#include "vm/vltypes.h"

extern "C" {

// Writes the image named by imageName. embedded 1: no file type is set.
// Answers 5 (code 5 set) when called with arguments, else 0; afterwards the
// interpreter registers name the caller's frame with false pushed (written)
// or the primitive's method activated with the failure code delivered.
vlInt snapshot(vlInt embedded);

// Pushes nothing; turns every frame into a context (the current one from the
// frame and stack pointers written back beforehand, its resume pc on top),
// makes every context snapshot-safe, drops the named-primitive bindings when
// flushExternalPrimitives is set and voids all machine code. Afterwards there
// is no current stack page. Answers the active context.
vlInt voidVMStateForSnapshotFlushingExternalPrimitivesIf(vlInt flushExternalPrimitives);

// Trims each segment's trailing free chunk (one large enough for the free
// tree) off its end, remembering it for restoreSegmentsAfterSnapshot.
void prepareForSnapshot(void);
void restoreSegmentsAfterSnapshot(void);

// Writes the header and the segments; sets primFailCode to 1 on any failure.
void writeImageFileIO(void);

// Write one 4-, 2- or 4-byte value; set primFailCode to 1 (when still 0) if
// the value was not written.
void putWord32toFile(uvlInt value, vlImageFile file);
void putShorttoFile(vlInt value, vlImageFile file);
void putLongtoFile(uvlInt value, vlImageFile file);

}  // extern "C"
