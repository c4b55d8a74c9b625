// Stands in for the bytecode interpreter until its loop is built in: running
// an image reports that and ends the process.
#include <cstdio>
#include <cstdlib>

#include "vm/interpreter.h"

extern "C" {

void initGlobalStructure(void) {}

vlInt interpret(void) {
  fprintf(stderr, "This build of the VM has no interpreter: it cannot run images yet.\n");
  exit(1);
}

}  // extern "C"
