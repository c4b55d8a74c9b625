// The object printers in their least form: an object is shown by its address
// alone; its class, value and contents come with the object printers proper.
#include "vm/debug/object_printers.h"

#include <cstdio>

extern "C" {

void shortPrintOop(vlInt oop) { printf("0x%lx\n", static_cast<unsigned long>(static_cast<uvlInt>(oop))); }

}  // extern "C"
