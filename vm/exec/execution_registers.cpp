// The interpreter's execution registers (those the stack zone does not own),
// its scratch roots and the re-entry jump buffer.
#include "vm/exec/execution_registers.h"

extern "C" {
vlInt method = 0;
vlInt bytecodeSetSelector = 0;
vlInt newMethod = 0;
vlInt messageSelector = 0;
vlInt argumentCount = 0;
vlInt primitiveFunctionPointer = 0;
vlInt lkupClass = 0;
vlInt primFailCode = 0;
char* primitiveReceiverSlot = nullptr;
vlInt tempOop = 0;
vlInt tempOop2 = 0;
vlInt tempOop3 = 0;
vlJmpBuf reenterInterpreter;
}
