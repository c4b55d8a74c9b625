// The interpreter's entry points and registers. The bytecode interpreter is
// not part of this build: interpret reports that and ends the process.
#include "vm/interpreter.h"

#include <cstdio>
#include <cstdlib>

extern "C" {

vlInt primFailCode;

void initGlobalStructure(void) {}

vlInt interpret(void) {
  fprintf(stderr, "This build of the VM has no interpreter: it cannot run images yet.\n");
  exit(1);
}

}  // extern "C"
