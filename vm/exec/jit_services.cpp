// What the engine offers the JIT: the addresses of the variables generated
// code reads and writes, the values it embeds, and the method header slot.
// The declarations are the JIT's own (jit/engine_services.h).
#include "jit/engine_services.h"

#include "vm/exec/execution_registers.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_verdicts.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/profiling.h"

extern "C" {

// Asks the same verdict as method lookup, which turns the send of a refused method into
// cannotInterpret:, so compiled and interpreted sends agree on which methods may run.
vlInt methodMayBeCompiled(vlInt methodObj) { return methodCanRun(methodObj) ? 1 : 0; }
// The copied-value count is read only once the block has passed methodCanRun, and it must equal
// numCopied exactly: a block that holds 2 copied values answers 0 when asked about 3.
vlInt fullBlockMayBeCompiledWithCopied(vlInt compiledBlock, vlInt numCopied) {
  return methodCanRun(compiledBlock) && copiedValueCountOfFullBlock(compiledBlock) == numCopied ? 1 : 0;
}

// The result locates the variable, not the stack top it holds, so code that keeps this address
// still sees each later change. While the run loop works on its cached copies, the variable is
// current only after a write-back.
uvlIntptr_t stackPointerAddress(void) { return reinterpret_cast<uvlIntptr_t>(&stackPointer); }
uvlIntptr_t framePointerAddress(void) { return reinterpret_cast<uvlIntptr_t>(&framePointer); }
uvlIntptr_t instructionPointerAddress(void) { return reinterpret_cast<uvlIntptr_t>(&instructionPointer); }
uvlIntptr_t argumentCountAddress(void) { return reinterpret_cast<uvlIntptr_t>(&argumentCount); }
uvlIntptr_t stackLimitAddress(void) { return reinterpret_cast<uvlIntptr_t>(&stackLimit); }
uvlIntptr_t newMethodAddress(void) { return reinterpret_cast<uvlIntptr_t>(&newMethod); }
uvlIntptr_t primitiveFunctionPointerAddress(void) { return reinterpret_cast<uvlIntptr_t>(&primitiveFunctionPointer); }
uvlIntptr_t primFailCodeAddress(void) { return reinterpret_cast<uvlIntptr_t>(&primFailCode); }
uvlIntptr_t primitiveReceiverSlotAddress(void) { return reinterpret_cast<uvlIntptr_t>(&primitiveReceiverSlot); }
uvlIntptr_t nextProfileTickAddress(void) { return reinterpret_cast<uvlIntptr_t>(&nextProfileTick); }
uvlIntptr_t freeStartAddress(void) { return reinterpret_cast<uvlIntptr_t>(&freeStart); }
// Unlike its neighbours this answers the value itself, so a caller that keeps it does not see a
// later change of scavengeThreshold.
uvlInt getScavengeThreshold(void) { return static_cast<uvlInt>(scavengeThreshold); }
uvlIntptr_t interpretAddress(void) { return reinterpret_cast<uvlIntptr_t>(&interpret); }
uvlIntptr_t primitiveFailAddress(void) { return reinterpret_cast<uvlIntptr_t>(&primitiveFail); }
uvlIntptr_t newSpaceLimitAddress(void) { return reinterpret_cast<uvlIntptr_t>(&newSpaceLimit); }
uvlIntptr_t oldSpaceStartAddress(void) { return reinterpret_cast<uvlIntptr_t>(&oldSpaceStart); }
uvlIntptr_t methodCacheAddress(void) { return reinterpret_cast<uvlIntptr_t>(&methodCache[0]); }
// This and the next two answer the object pointer held at the time of the call, not the address of
// the variable.
vlInt nilObjectValue(void) { return nilObj; }
vlInt falseObjectValue(void) { return falseObj; }
vlInt trueObjectValue(void) { return trueObj; }

// Slot 0 holds either the method header as a tagged integer or a reference to the method's
// JexMethod; the word is answered as it stands, so the caller must tell the two apart.
vlInt rawHeaderOf(vlInt methodObj) { return fetchPointerofObject(0, methodObj); }
// Replaces the whole slot: once a JexMethod reference is stored here, the header has to be read
// from that record's own header field.
void rawHeaderOfput(vlInt methodObj, vlInt value) { storePointerUncheckedofObjectwithValue(0, methodObj, value); }
// Tagged integers have bit 0 set, so 0x29 answers 0 and 0x1000 answers 1. The test is meaningful
// only for a word from slot 0, since ordinary object pointers have that bit clear too.
vlInt isJexMethodReference(vlInt word) { return (word & 1) == 0; }
uint64_t nullHeaderForMachineCodeMethod(void) { return 0x008000000A000035ull; }

// A fresh context's header, as eden allocation writes it (no hash yet).
uint64_t methodContextHeaderForSlots(vlInt slots) {
  // Only the slot count varies between calls; this yields the header word alone, and filling the
  // slots is left to the code that uses it.
  return static_cast<uint64_t>(headerForSlotsformatclassIndex(slots, IndexablePointerFormat, MethodContextClassIndex));
}

}  // extern "C"
