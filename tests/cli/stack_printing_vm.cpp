// The VM with one more internal module, "StackPrinting", for tests of the
// frame, stack, context and process printers on live stacks. Between marker
// lines "@@ <printer>" its primitive printStacks: aContext worker: aProcess
// prints what the printers make of the current stack, of aContext and of the
// suspended process aProcess; printContext: aContext prints aContext, its
// call stack and the activations of its method. Both answer the receiver.
// It takes the VM's own arguments unchanged.
#include <cstdio>

#include "platform/modules/plugin_registry.h"
#include "platform/startup/entry.h"
#include "vm/debug/frame_printers.h"
#include "vm/exec/contexts.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/object_format.h"
#include "vm/process/scheduler.h"

namespace {

void section(const char* name) {
  std::fflush(stdout);
  std::printf("@@ %s\n", name);
}

// printFrame of fp and of each caller on its page.
void printFramesFrom(char* fp) {
  for (int guard = 0; fp != nullptr && guard < 64; guard++) {
    printFrame(fp);
    if (isBaseFrame(fp)) break;
    fp = frameCallerFP(fp);
  }
}

extern "C" void primitivePrintStacks(void) {
  vlInt* sp = reinterpret_cast<vlInt*>(stackPointer);
  const vlInt context = sp[1];
  const vlInt worker = sp[0];
  section("printCallStack");
  printCallStack();
  section("shortPrintFramesOnStackPageListInUse");
  shortPrintFramesOnStackPageListInUse();
  section("printFrame");
  printFramesFrom(framePointer);
  section("printFramesInPage");
  printFramesInPage(stackPage);
  section("shortPrintContext");
  shortPrintContext(context);
  section("printContext");
  printContext(context);
  section("printCallStackOf context");
  printCallStackOf(context);
  section("printProcessStack");
  printProcessStack(worker);
  section("printFrame worker");
  const vlInt suspended = fetchPointerofObject(SuspendedContextIndex, worker);
  if (isMarriedOrWidowedContext(suspended)) printFramesFrom(frameOfMarriedContext(suspended));
  section("printAllStacks");
  printAllStacks();
  section("end");
  std::fflush(stdout);
  stackPointer += 8;
}

extern "C" void primitivePrintContext(void) {
  const vlInt context = *reinterpret_cast<vlInt*>(stackPointer);
  section("shortPrintContext");
  shortPrintContext(context);
  section("printContext");
  printContext(context);
  section("printCallStackOf context");
  printCallStackOf(context);
  section("printActivationsOf");
  printActivationsOf(fetchPointerofObject(MethodIndex, context));
  section("end");
  std::fflush(stdout);
  stackPointer += 4;
}

vlInt acceptInterpreter(void*) { return 1; }

ExportEntry stackPrintingExports[] = {
    {"StackPrinting", "primitivePrintStacks\0\xFF", reinterpret_cast<void*>(primitivePrintStacks)},
    {"StackPrinting", "primitivePrintContext\0\xFF", reinterpret_cast<void*>(primitivePrintContext)},
    {"StackPrinting", "setInterpreter\0\x7F", reinterpret_cast<void*>(acceptInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  ioAddInternalPluginPrimitives(stackPrintingExports);
  return vorlane_main(argc, argv);
}
