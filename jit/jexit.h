// What the object memory, the engine, the primitives and the platform layer
// use of the JIT compiler: the code-zone entry records, the exported entry
// offsets and thresholds, the native stack and frame pointers saved for
// machine code, the compiler's operations, and the generated routines, which
// are reached through pointer variables that the code-zone set-up fills in.
//
// Before the code zone is set up, the pointers to generated routines are null
// except jeCaptureCStackPointers, which starts out as a fixed routine of the
// program, and the three return addresses are distinct stand-ins of the
// program (least_trampolines.S); initializeCodeZoneFromupTo points every one
// at its generated routine. The entry offsets stay 0 until a compiler
// measures its entry code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/layout/code_entry.h"
#include "vm/vltypes.h"

extern "C" {

// Where the engine's entry into a method's block dispatch continues: at the
// block body the dispatch answers in TempReg (block_body_continuation.S).
void jeContinueAtBlockBody(void);

// Native stack and frame pointers of the interpreter's outermost activation,
// written by jeCaptureCStackPointers and saved around callbacks.
extern uvlIntptr_t CStackPointer;
extern uvlIntptr_t CFramePointer;

// Exported compile thresholds.
extern vlInt maxLiteralCountForCompile;      // 60
extern vlInt minBackwardJumpCountForCompile; // 40

// Entry offsets, set when the code zone is initialised.
extern vlInt jmEntryOffset;
extern vlInt jmNoCheckEntryOffset;
extern vlInt jbEntryOffset;
extern vlInt jbNoSwitchEntryOffset;
extern vlInt blockNoContextSwitchOffset;
extern vlInt missOffset;

// Code-zone set-up and voiding.
void initializeCodeZoneFromupTo(uvlIntptr_t start, uvlIntptr_t end);
// Puts the zone's routines, entry offsets and bookkeeping back as they are
// before the set-up (the program's stand-ins, an empty zone), for a host
// that set up a zone in memory it then frees: nothing then points into it.
void forgetCodeZone(void);
vlInt defaultJexCodeSize(void);  // 1 MB
// The least code zone that works: the run-time routines and PIC prototypes
// (some 4.4 KB) and room for a few methods above them. The loader rounds a
// smaller request up to it, whether the JIT is on or not.
vlInt minimumJexCodeSize(void);  // 8 KB
void voidJexCompiledCode(void);
void compactJexCompiledCode(void);
uvlIntptr_t jexCodeBase(void);
uvlIntptr_t minJexMethodAddress(void);

// Non-zero when methods are compiled: the engine asks for machine code by
// its rule (a method is compiled when its send hits the method cache, a loop
// when it has jumped back often enough). The loader sets it unless the image
// asks to be interpreted; zero keeps every method interpreted and the engine
// skips asking.
extern vlInt jexCompilerPresent;
// A test switch (set from the image header): every method is compiled the
// first time it is sent, so that each program runs as much machine code as
// the compiler can make.
extern vlInt jexCompileOnFirstSend;

// Compilation.
// The compile policy's compiles: null when the method cannot be compiled,
// and also when the code zone holds it off for now (it stays interpreted).
JexMethod* jexselector(vlInt method, vlInt selector);
JexMethod* jexFullBlockMethodnumCopied(vlInt compiledBlock, vlInt numCopied);
// The same for callers that need machine code now (a context resumed at a
// machine-code pc, the method xray): only a full zone or a method the
// compiler does not take answers null.
JexMethod* jexMustCompileselector(vlInt method, vlInt selector);
JexMethod* jexMustCompileFullBlocknumCopied(vlInt compiledBlock, vlInt numCopied);
void setPostCompileHook(void (*hook)(JexMethod*));
void recordCallOffsetIn(JexMethod* entry);
void rewritePrimInvocationInto(JexMethod* entry, void (*function)(void));
vlInt genQuickReturnSelf(void);
vlInt genQuickReturnConst(void);
vlInt genQuickReturnInstVar(void);

// Sends, linking and polymorphic inline caches.
void linkSendAtintooffsetreceiver(uvlIntptr_t returnPC, JexMethod* sendingMethod,
                                  JexMethod* targetMethod, vlInt entryOffset, vlInt receiver);
vlInt patchToOpenPICFornumArgsreceiver(vlInt selector, vlInt numArgs, vlInt receiver);
uvlIntptr_t jexMNUPICSelectorreceivermethodOperandnumArgs(vlInt selector, vlInt receiver,
                                                          vlInt methodOperand, vlInt numArgs);
void setSelectorOfto(JexMethod* entry, vlInt selector);
void unlinkAllSends(void);
vlInt unlinkSendsToandFreeIf(vlInt method, vlInt freeIfTrue);
void unlinkSendsOfisMNUSelector(vlInt selector, vlInt isMNUSelector);
void freeMethod(JexMethod* entry);
// The freed entry that last held a method's machine code, still in the zone
// until the next compaction moves other entries over it; null when none is.
JexMethod* freedEntryOfMethod(vlInt methodObj);
void markMethodAndReferents(void* entryOrBlockHeader);
vlInt numRegArgs(void);  // 2
vlInt isSendReturnPC(uvlIntptr_t pc);
vlInt mnuOffset(void);

// Machine-code pc and bytecode pc.
vlInt bytecodePCForstartBcpcin(uvlIntptr_t mcpc, vlInt startbcpc, void* entryOrBlockHeader);
uvlIntptr_t mcPCForBackwardBranchstartBcpcin(vlInt bcpc, vlInt startbcpc, void* entryOrBlockHeader);
void* findMethodForStartBcpcinHomeMethod(vlInt startbcpc, JexMethod* home);
vlInt mapPCDataForinto(JexMethod* entry, vlInt array);

// Collector support.
void mapObjectReferencesInMachineCode(vlInt gcMode);
void markAndTraceMachineCodeOfMarkedMethods(void);
void freeUnmarkedMachineCode(void);
void jexitPostGCAction(vlInt gcMode);
void followForwardedLiteralsIn(JexMethod* entry);
void followForwardedMethods(void);
void unlinkSendsLinkedForInvalidClasses(void);
void addAllToYoungReferrers(void);
void addJexMethodsToHeapMap(void);
vlInt checkIntegrityOfObjectReferencesInCode(vlInt gcModeArg);
// Whether every linked ordinary send with a class tag, and every case of a
// closed PIC, leads where a send to its class goes now (what the leak checker
// asks after a become of classes, which must have unlinked the rest); prints
// one line per link that does not. Image code that changes a method
// dictionary is told only by the flush that follows, so between the two the
// check may see links of the old method.
vlInt checkLinkedSendsAgreeWithLookups(void);

// Diagnostics.
JexMethod* methodFor(uvlIntptr_t address);
uvlIntptr_t codeEntryFor(uvlIntptr_t address);
const char* codeEntryNameFor(uvlIntptr_t address);
const char* whereIsMaybeCodeThing(uvlIntptr_t address);
vlInt traceLinkedSendOffset(void);
vlInt numMethodsOfType(vlInt entryType);
vlInt jexCodeConstituents(void);

// Generated routines. None of the entry routines returns to its caller.
extern void (*jeCaptureCStackPointers)(void);
extern void (*jeEnterJexCodePopReceiverReg)(void);
extern void (*jeCallJexCodePopReceiverReg)(void);
extern void (*jeCallJexCodePopReceiverArg0Regs)(void);
extern void (*jeCallJexCodePopReceiverArg1Arg0Regs)(void);
extern void (*jeCallJexCodePopReceiverAndClassRegs)(void);
extern void (*jeCall0ArgsPIC)(void);
extern void (*jeCall1ArgsPIC)(void);
extern void (*jeCall2ArgsPIC)(void);
// Return addresses compared against machine-code and interpreter pcs.
extern uvlIntptr_t jeReturnToInterpreterTrampoline;
extern uvlIntptr_t jeBaseFrameReturnTrampoline;
extern uvlIntptr_t jeCannotResumeTrampoline;
extern uvlIntptr_t jeCheckForInterruptTrampoline;

// The program's own capture routine, used until the code zone generates one:
// stores its caller's stack pointer (as it is after the call returns) and
// frame pointer into CStackPointer and CFramePointer.
void vlCaptureCStackPointers(void);

}  // extern "C"
