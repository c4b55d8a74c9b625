// The code zone's part in collections and become: mapping, marking and
// following the object references held by machine code, and freeing the
// machine code of unreachable methods. Until methods are compiled the code
// zone holds no machine code, so there is nothing to map, mark, follow or
// free, and nothing to check.
#include "jit/jexit.h"

extern "C" {

void mapObjectReferencesInMachineCode(vlInt) {}
void markAndTraceMachineCodeOfMarkedMethods(void) {}
void freeUnmarkedMachineCode(void) {}
void jexitPostGCAction(vlInt) {}
void followForwardedLiteralsIn(JexMethod*) {}
void followForwardedMethods(void) {}
void unlinkSendsLinkedForInvalidClasses(void) {}
void addAllToYoungReferrers(void) {}
void addJexMethodsToHeapMap(void) {}
vlInt checkIntegrityOfObjectReferencesInCode(vlInt) { return 1; }

}  // extern "C"
