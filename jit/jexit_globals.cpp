// The JIT's exported variables: saved native stack, compile thresholds, entry
// offsets and the pointers to generated routines, with their values before
// the code zone is set up; and the default code-zone size.
#include "jit/jexit.h"
#include "jit/abstract_instructions.h"
#include "jit/call_sites.h"
#include "platform/host/messages.h"

extern "C" {

uvlIntptr_t CStackPointer;
uvlIntptr_t CFramePointer;

vlInt maxLiteralCountForCompile = 60;
vlInt minBackwardJumpCountForCompile = 40;

vlInt jmEntryOffset;
vlInt jmNoCheckEntryOffset;
vlInt jbEntryOffset;
vlInt jbNoSwitchEntryOffset;
vlInt blockNoContextSwitchOffset;
vlInt missOffset;

void (*jeCaptureCStackPointers)(void) = vlCaptureCStackPointers;
void (*jeEnterJexCodePopReceiverReg)(void);
void (*jeCallJexCodePopReceiverReg)(void);
void (*jeCallJexCodePopReceiverArg0Regs)(void);
void (*jeCallJexCodePopReceiverArg1Arg0Regs)(void);
void (*jeCallJexCodePopReceiverAndClassRegs)(void);
void (*jeCall0ArgsPIC)(void);
void (*jeCall1ArgsPIC)(void);
void (*jeCall2ArgsPIC)(void);
// Distinct routines of the program until the code zone generates its own.
void vlLeastReturnToInterpreterTrampoline(void);
void vlLeastBaseFrameReturnTrampoline(void);
void vlLeastCannotResumeTrampoline(void);
uvlIntptr_t jeReturnToInterpreterTrampoline = reinterpret_cast<uvlIntptr_t>(&vlLeastReturnToInterpreterTrampoline);
uvlIntptr_t jeBaseFrameReturnTrampoline = reinterpret_cast<uvlIntptr_t>(&vlLeastBaseFrameReturnTrampoline);
uvlIntptr_t jeCannotResumeTrampoline = reinterpret_cast<uvlIntptr_t>(&vlLeastCannotResumeTrampoline);
uvlIntptr_t jeCheckForInterruptTrampoline;

// Every variable above that the set-up writes, back at its value before it
// (as initialised here); called by forgetCodeZone.
void forgetGeneratedRoutines(void) {
  jmEntryOffset = jmNoCheckEntryOffset = jbEntryOffset = jbNoSwitchEntryOffset = 0;
  blockNoContextSwitchOffset = missOffset = 0;
  jeCaptureCStackPointers = vlCaptureCStackPointers;
  jeEnterJexCodePopReceiverReg = jeCallJexCodePopReceiverReg = nullptr;
  jeCallJexCodePopReceiverArg0Regs = jeCallJexCodePopReceiverArg1Arg0Regs = nullptr;
  jeCallJexCodePopReceiverAndClassRegs = nullptr;
  jeCall0ArgsPIC = jeCall1ArgsPIC = jeCall2ArgsPIC = nullptr;
  jeReturnToInterpreterTrampoline = reinterpret_cast<uvlIntptr_t>(&vlLeastReturnToInterpreterTrampoline);
  jeBaseFrameReturnTrampoline = reinterpret_cast<uvlIntptr_t>(&vlLeastBaseFrameReturnTrampoline);
  jeCannotResumeTrampoline = reinterpret_cast<uvlIntptr_t>(&vlLeastCannotResumeTrampoline);
  jeCheckForInterruptTrampoline = 0;
  minValidCallAddress = 0;
  jeCheckFeaturesFunction = nullptr;
}

// What the stand-ins call: a frame returned through one, so it was built with
// a return address taken before the code zone's routines existed.
[[noreturn]] void vlTrampolineReachedWithoutCompiler(void) {
  vlError("a frame returned through a stand-in return address: the code zone was not set up when it was built");
}

// Lowered by the code zone's set-up and by every primitive a method calls.
uvlIntptr_t minValidCallAddress;
vlInt (*jeCheckFeaturesFunction)(void);

vlInt defaultJexCodeSize(void) { return 0x100000; }
vlInt minimumJexCodeSize(void) { return 0x2000; }

}  // extern "C"
