// What the JIT uses of the engine and the object memory: the addresses of
// the variables generated code reads and writes, the method header slot, and
// the engine routines that the generated trampolines call. The engine
// defines them (vm/exec/jit_services.cpp and the machine-code entries); the
// JIT sees only these declarations, so it stays below the engine.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

extern "C" {

// Addresses and values embedded in generated code.
uvlIntptr_t stackPointerAddress(void);
uvlIntptr_t framePointerAddress(void);
uvlIntptr_t instructionPointerAddress(void);
uvlIntptr_t argumentCountAddress(void);
uvlIntptr_t stackLimitAddress(void);
uvlIntptr_t newMethodAddress(void);
uvlIntptr_t primitiveFunctionPointerAddress(void);
uvlIntptr_t primFailCodeAddress(void);
uvlIntptr_t primitiveReceiverSlotAddress(void);
uvlIntptr_t nextProfileTickAddress(void);
uvlIntptr_t freeStartAddress(void);
uvlInt getScavengeThreshold(void);
uvlIntptr_t interpretAddress(void);
uvlIntptr_t primitiveFailAddress(void);
vlInt nilObjectValue(void);
vlInt falseObjectValue(void);
vlInt trueObjectValue(void);

// Whether the engine's method verifier lets a method (or compiled block) run,
// and so be compiled; a full block only for the copied values that the
// bytecodes making its closures give it.
vlInt methodMayBeCompiled(vlInt methodObj);
vlInt fullBlockMayBeCompiledWithCopied(vlInt compiledBlock, vlInt numCopied);

// A CompiledMethod's slot 0: its header, or its JexMethod's address.
vlInt rawHeaderOf(vlInt methodObj);
void rawHeaderOfput(vlInt methodObj, vlInt value);
vlInt isJexMethodReference(vlInt word);
uint64_t nullHeaderForMachineCodeMethod(void);

// Engine routines that machine code reaches through trampolines. Those that
// continue elsewhere (in machine code, or by a long jump into the
// interpreter) never return to the trampoline.
[[noreturn]] void jeSendsupertonumArgs(vlInt selector, vlInt superFlag, vlInt receiver, vlInt numArgs);
[[noreturn]] void jeSendabovetonumArgs(vlInt selector, vlInt association, vlInt receiver, vlInt numArgs);
[[noreturn]] void jeSICMiss(vlInt receiver);
[[noreturn]] void jeCPICMissreceiver(vlInt pic, vlInt receiver);
[[noreturn]] void jeInterpretMethodFromPICreceiver(vlInt method, vlInt receiver);
// A method's entry found its receiver without a field its bytecodes name (an
// immediate, a non-pointer object, too few slots): the activation, framed or
// not, is undone and the method runs interpreted, where the field bytecode
// itself fails. The registers are the entry's receiver and argument registers.
[[noreturn]] void jeInterpretForReceiverWithoutFieldsarg0arg1(vlInt receiver, vlInt arg0, vlInt arg1);
// The same for a block: blockInfo is its argument count, plus 256 when its
// frame is built; the closure is the receiver of the value send.
[[noreturn]] void jeInterpretBlockForReceiverWithoutFields(vlInt blockInfo);
[[noreturn]] void jeMNUFromPICMNUMethodreceiver(vlInt mnuMethod, vlInt receiver);
[[noreturn]] void jeStackOverflow(vlInt contextSwitchAllowed);
[[noreturn]] void jeSendMustBeBoolean(vlInt value);
[[noreturn]] void jeNonLocalReturn(vlInt value);
[[noreturn]] void jeCheckForInterrupts(void);
vlInt jeContextinstVar(vlInt context, vlInt index);
vlInt jeContextinstVarvalue(vlInt context, vlInt index, vlInt value);
[[noreturn]] void jeCannotResume(vlInt value);
[[noreturn]] void jeBaseFrameReturn(vlInt value);
[[noreturn]] void jeReturnToInterpreter(vlInt value);
void jeActivateFailingPrimitiveMethod(vlInt method);
void jeCheckProfileTick(void);
void jeScheduleScavenge(void);
vlInt remember(vlInt object);
// Follows forwarders among a method's literals before it is compiled (the
// collectors' become defines it), and asks the event check for a code-zone
// compaction at the next safe point.
void ensureNoForwardedLiteralsIn(vlInt method);
void callForJexCompiledCodeCompaction(void);
void jeTraceLinkedSend(vlInt receiver);
void jeTraceBlockActivation(void);
void jeTraceStoreOfinto(vlInt value, vlInt object);

}  // extern "C"

extern "C" {
// The two header words of a new MethodContext of slots slots (low word
// first), as the object memory writes them.
uint64_t methodContextHeaderForSlots(vlInt slots);
// Addresses of the young/old boundaries the store check compares with.
uvlIntptr_t newSpaceLimitAddress(void);
uvlIntptr_t oldSpaceStartAddress(void);
}  // extern "C"

struct JexMethod;
extern "C" {
// The open PIC's miss and the fall-back of the inline-cache misses: lookup
// without linking, then run the method.
[[noreturn]] void jeSendFromInLineCacheMiss(JexMethod* picOrMethod);
}  // extern "C"

extern "C" {
// The stack zone's part in a code-zone compaction: every machine-code frame's
// method is marked as in use (markMethodAndReferents), and, once each entry
// holds its relocation distance in its object header, every frame's method
// field and machine-code resume pc moves with its entry.
void markActiveMethodsAndReferents(void);
void updateStackZoneReferencesToCompiledCodePreCompaction(void);
// Whether a machine-code frame of some page in use runs the code of entry
// (a method, or a block of it).
bool machineCodeFrameRuns(const void* entry);
// The engine's warning line on standard output.
void warning(const char* text);
}  // extern "C"
