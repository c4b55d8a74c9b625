// The image-segment primitives: argument checks and the stack around the
// store and the load of vm/image/image_segments.
#include "vm/image/image_segments.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"

namespace {

// Failing leaves a code set by an earlier check in place.
void failBadArgumentKind() {
  if (!failed()) primitiveFailFor(PrimErrGenericFailure);
}

}  // namespace

extern "C" {

// receiver storeSegmentFor: arrayOfRoots into: segmentWordArray outPointers: outPointerArray
void primitiveStoreImageSegment(void) {
  vlInt outPointerArray = stackValue(0);
  vlInt segmentWordArray = stackValue(1);
  vlInt arrayOfRoots = stackValue(2);
  // The out-pointers are written over the array's slots: it cannot also be
  // the array of roots.
  if (!isArray(outPointerArray) || !isWords(segmentWordArray) || !isArray(arrayOfRoots) ||
      outPointerArray == arrayOfRoots) {
    failBadArgumentKind();
    return;
  }
  if (vlInt code = storeImageSegmentIntooutPointersroots(segmentWordArray, outPointerArray, arrayOfRoots)) {
    primitiveFailFor(code);
    return;
  }
  pop(3);
}

// receiver loadFrom: segmentWordArray outPointers: outPointerArray
void primitiveLoadImageSegment(void) {
  vlInt outPointerArray = stackValue(0);
  vlInt segmentWordArray = stackValue(1);
  if (!isArray(outPointerArray) || !isWords(segmentWordArray)) {
    failBadArgumentKind();
    return;
  }
  vlInt loaded = 0;
  if (vlInt code = loadImageSegmentFromoutPointers(segmentWordArray, outPointerArray, &loaded)) {
    primitiveFailFor(code);
    return;
  }
  methodReturnValue(loaded);
}

}  // extern "C"
