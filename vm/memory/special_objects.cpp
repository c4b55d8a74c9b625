// The special objects array's globals and the one-slot accessors that plug-ins
// reach through the interpreter proxy.
#include "vm/memory/special_objects.h"

extern "C" {

// Defines the globals through which the VM reaches the image's special objects, and accessors that
// index the array afresh on each call. The loader must have set specialObjectsOop before an
// accessor runs, since none checks it.
vlInt specialObjectsOop;
vlInt nilObj;
vlInt falseObj;
vlInt trueObj;
vlInt classByteArrayCompactIndex;

// Nothing is cached here, so once specialObjectsOop has been updated after a move, the next call
// reads from the array's new place.
vlInt classArray() { return splObj(ClassArray); }
vlInt classBitmap() { return splObj(ClassBitmap); }
vlInt classByteArray() { return splObj(ClassByteArray); }
vlInt classCharacter() { return splObj(ClassCharacter); }
vlInt classFloat() { return splObj(ClassFloat); }
vlInt classPoint() { return splObj(ClassPoint); }
vlInt classSemaphore() { return splObj(ClassSemaphore); }
vlInt classSmallInteger() { return splObj(ClassSmallInteger); }
vlInt classString() { return splObj(ClassByteString); }
// The display slot can be rewritten by a primitive, so an earlier answer may be out of date.
vlInt displayObject() { return splObj(TheDisplay); }
vlInt classExternalAddress() { return splObj(ClassExternalAddress); }
vlInt classExternalData() { return splObj(ClassExternalData); }
vlInt classExternalFunction() { return splObj(ClassExternalFunction); }
vlInt classExternalLibrary() { return splObj(ClassExternalLibrary); }
vlInt classExternalStructure() { return splObj(ClassExternalStructure); }
vlInt classQuorl() { return splObj(ClassQuorl); }
vlInt classUnsafeQuorl() { return splObj(ClassUnsafeQuorl); }
vlInt primitiveErrorTable() { return splObj(PrimErrTableIndex); }

vlInt schedulerPointer() {
  // The association's value is its slot 1.
  vlInt association = splObj(SchedulerAssociation);
  // The 8 bytes skipped are the object header; slots are counted from there, as in splObj.
  return reinterpret_cast<const vlInt*>(static_cast<uvlIntptr_t>(association) + 8)[1];
}

}  // extern "C"
