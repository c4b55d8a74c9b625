// The run-time routines generated into the bottom of the code zone:
// trampolines from machine code into the engine, enilopmarts from the engine
// into machine code, the native-stack leaf routines and the active-context
// routines; and the table that names them all.
//
// What must stay true:
// - Every call a routine makes into C has ESP 16-byte aligned at the call:
//   CStackPointer is captured aligned and each call sequence pads its pushes
//   to a multiple of 16 bytes.
// - trampolineAddresses holds (name, start) pairs in generation order and is
//   closed by ("methodZoneBase", end of the last routine); routine i occupies
//   [start i, start i+1). Every routine starts 8-aligned, gaps hold 0xCC.
#pragma once

#include "vm/vltypes.h"

struct AbstractInstruction;

// Argument specifiers of the call sequences: a register number, NoReg, or a
// constant c written as -(c + 2).
constexpr vlInt NoReg = -1;
constexpr vlInt trampolineConstant(vlInt c) { return -(c + 2); }
constexpr vlInt regMask(vlInt reg) { return 1 << reg; }

constexpr vlInt NumTrampolines = 64;

extern "C" {

// (name, address) pairs: even words hold the name, odd words the address.
extern uvlIntptr_t trampolineAddresses[2 * (NumTrampolines + 2)];
extern vlInt trampolineTableIndex;
extern uvlIntptr_t objectReferencesInRuntime[8];
extern vlInt runtimeObjectRefIndex;

extern uvlIntptr_t jeGetFP;
extern uvlIntptr_t jeGetSP;
extern uvlIntptr_t firstSend;  // first and last address of the send trampolines
extern uvlIntptr_t lastSend;
extern uvlIntptr_t ordinarySendTrampolines[4];
extern uvlIntptr_t directedSuperSendTrampolines[4];
extern uvlIntptr_t superSendTrampolines[4];
extern uvlIntptr_t methodAbortTrampolines[4];
extern uvlIntptr_t picAbortTrampolines[4];
extern uvlIntptr_t picMissTrampolines[4];
extern uvlIntptr_t jeStoreCheckTrampoline;
extern uvlIntptr_t jeStoreCheckContextReceiverTrampoline;
extern uvlIntptr_t jeScheduleScavengeTrampoline;
extern uvlIntptr_t jeSmallActiveContextInMethodTrampoline;
extern uvlIntptr_t jeSmallActiveContextInBlockTrampoline;
extern uvlIntptr_t jeSmallActiveContextInFullBlockTrampoline;
extern uvlIntptr_t jeLargeActiveContextInMethodTrampoline;
extern uvlIntptr_t jeLargeActiveContextInBlockTrampoline;
extern uvlIntptr_t jeLargeActiveContextInFullBlockTrampoline;
extern uvlIntptr_t jeSendMustBeBooleanAddFalseTrampoline;
extern uvlIntptr_t jeSendMustBeBooleanAddTrueTrampoline;
extern uvlIntptr_t jeNonLocalReturnTrampoline;
extern uvlIntptr_t jeFetchContextInstVarTrampoline;
extern uvlIntptr_t jeStoreContextInstVarTrampoline;
extern uvlIntptr_t jePrimReturnEnterJexCode;
extern uvlIntptr_t jePrimReturnEnterJexCodeProfiling;
extern uvlIntptr_t jeTraceLinkedSendTrampoline;
extern uvlIntptr_t jeTraceBlockActivationTrampoline;
extern uvlIntptr_t jeTraceStoreTrampoline;
extern uvlIntptr_t jeReceiverWithoutFieldsTrampoline;
extern uvlIntptr_t jeBlockReceiverWithoutFieldsTrampoline;

// Generators, run once by the code zone's set-up in this order.
void generateCheckFeaturesFunction(void);
void genGetLeafCallStackPointer(void);
void generateCaptureCStackPointers(vlInt captureFramePointer);
void generateTrampolines(void);
// Appends the closing ("methodZoneBase", end) pair.
void closeTrampolineTable(void);

// Pieces the compiler's generators share.
void genSmalltalkToCStackSwitch(void);
void genLoadStackPointers(void);
void compileTrampolineFornumArgsargargargargregsToSavepushLinkRegresultReg(
    uvlIntptr_t routine, vlInt numArgs, vlInt arg0, vlInt arg1, vlInt arg2, vlInt arg3,
    vlInt regsToSave, vlInt pushLinkReg, vlInt resultReg);
// Answers the call instruction: machine code in a method entry must
// annotate it as a relative call, so that it follows the entry when
// compaction moves it.
AbstractInstruction* compileCallFornumArgsargargargargresultRegregsToSave(uvlIntptr_t routine, vlInt numArgs,
                                                                          vlInt arg0, vlInt arg1, vlInt arg2,
                                                                          vlInt arg3, vlInt resultReg,
                                                                          vlInt regsToSave);
// Loads the argument count into EBX and calls the active-context routine of
// that size and kind (0 method, 1 block, 2 full block).
void genGetActiveContextNumArgslargeinBlock(vlInt numArgs, vlInt isLargeContext, vlInt kind);

// The routine whose code holds address (its start, or its name), or null.
uvlIntptr_t codeEntryFor(uvlIntptr_t address);
const char* codeEntryNameFor(uvlIntptr_t address);

// The host allocator, for the routines of the same names.
void* jeMalloc(vlInt bytes);
void jeFree(void* block);

}  // extern "C"
