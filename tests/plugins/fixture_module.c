/* A library plug-in for the module-loader tests, built several times with
 * different definitions: each build is one case of the module protocol
 * (what getModuleName answers, whether setInterpreter or initialiseModule
 * refuse, whether setInterpreter exists at all). It includes the public
 * proxy header and nothing else of the VM. */
#include <stddef.h>

#include "vlVirtualMachine.h"

#ifndef FIXTURE_SET_INTERPRETER_ANSWER
#define FIXTURE_SET_INTERPRETER_ANSWER 1
#endif
#ifndef FIXTURE_INITIALISE_ANSWER
#define FIXTURE_INITIALISE_ANSWER 1
#endif
#ifndef FIXTURE_IDENTITY
#define FIXTURE_IDENTITY 1
#endif

/* What the tests read back through dlsym. */
int fixtureSetInterpreterCalls;
int fixtureInitialiseCalls;
int fixtureShutdownCalls;
int fixtureShutdownAnswer = 1;
/* Called by moduleUnloaded with this library's module name and the name of
 * the module being unloaded. */
void (*fixtureUnloadedHook)(const char* self, const char* unloaded);

#ifdef FIXTURE_REPORTED_NAME
const char* getModuleName(void) { return FIXTURE_REPORTED_NAME; }
#endif

#ifndef FIXTURE_NO_SET_INTERPRETER
static VirtualMachine* vm;

vlInt setInterpreter(VirtualMachine* proxy) {
  fixtureSetInterpreterCalls++;
  vm = proxy;
  if (vm->majorVersion() != VM_PROXY_MAJOR || vm->minorVersion() < VM_PROXY_MINOR) return 0;
  return FIXTURE_SET_INTERPRETER_ANSWER;
}
#endif

vlInt initialiseModule(void) {
  fixtureInitialiseCalls++;
  return FIXTURE_INITIALISE_ANSWER;
}

vlInt shutdownModule(void) {
  fixtureShutdownCalls++;
  return fixtureShutdownAnswer;
}

void moduleUnloaded(const char* name) {
  if (fixtureUnloadedHook != NULL) fixtureUnloadedHook(FIXTURE_MODULE, name);
}

/* Which build answered: a library and an internal table of the same module
 * name answer differently. */
vlInt fixtureIdentity(void) { return FIXTURE_IDENTITY; }

/* A primitive with an accessor depth and one without. */
void primitiveWithDepth(void) {}
const signed char primitiveWithDepthAccessorDepth = 3;
void primitiveWithoutDepth(void) {}
