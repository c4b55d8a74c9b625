// Generation of the run-time routines into the bottom of the code zone, in
// the order of the routine table, and the lookups that name a code address
// by the routine holding it. See runtime_routines.h for the invariants.
#include "jit/runtime_routines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jit/abstract_instructions.h"
#include "jit/code_zone.h"
#include "jit/compilation_state.h"
#include "jit/engine_services.h"
#include "platform/host/messages.h"
#include "vm/layout/frame_words.h"
#include "vm/layout/context_fields.h"
#include "vm/layout/immediate_tags.h"
#include "vm/vlassert.h"

extern "C" {

// Pairs of words, a name pointer and then the routine's start address. The lookups at the end of
// the file take the next pair's address as a routine's limit, so pairs must be added in ascending
// address order.
uvlIntptr_t trampolineAddresses[2 * (NumTrampolines + 2)];
// Counts words, not pairs: it grows by 2 for each recorded routine.
vlInt trampolineTableIndex;
uvlIntptr_t objectReferencesInRuntime[8];
vlInt runtimeObjectRefIndex;

uvlIntptr_t jeGetFP;
uvlIntptr_t jeGetSP;
// Inclusive bounds of the three families of send routines, which are generated one after another
// so that a single range test covers them.
uvlIntptr_t firstSend;
uvlIntptr_t lastSend;
// In each of these four-entry tables, entries 0 to 2 serve exactly that many arguments and entry 3
// serves every larger count.
uvlIntptr_t ordinarySendTrampolines[4];
uvlIntptr_t directedSuperSendTrampolines[4];
uvlIntptr_t superSendTrampolines[4];
uvlIntptr_t methodAbortTrampolines[4];
uvlIntptr_t picAbortTrampolines[4];
uvlIntptr_t picMissTrampolines[4];
uvlIntptr_t jeStoreCheckTrampoline;
uvlIntptr_t jeStoreCheckContextReceiverTrampoline;
uvlIntptr_t jeScheduleScavengeTrampoline;
uvlIntptr_t jeSmallActiveContextInMethodTrampoline;
uvlIntptr_t jeSmallActiveContextInBlockTrampoline;
uvlIntptr_t jeSmallActiveContextInFullBlockTrampoline;
uvlIntptr_t jeLargeActiveContextInMethodTrampoline;
uvlIntptr_t jeLargeActiveContextInBlockTrampoline;
uvlIntptr_t jeLargeActiveContextInFullBlockTrampoline;
uvlIntptr_t jeSendMustBeBooleanAddFalseTrampoline;
uvlIntptr_t jeSendMustBeBooleanAddTrueTrampoline;
uvlIntptr_t jeNonLocalReturnTrampoline;
uvlIntptr_t jeFetchContextInstVarTrampoline;
uvlIntptr_t jeStoreContextInstVarTrampoline;
uvlIntptr_t jePrimReturnEnterJexCode;
uvlIntptr_t jePrimReturnEnterJexCodeProfiling;
uvlIntptr_t jeTraceLinkedSendTrampoline;
uvlIntptr_t jeTraceBlockActivationTrampoline;
uvlIntptr_t jeTraceStoreTrampoline;
uvlIntptr_t jeReceiverWithoutFieldsTrampoline;
uvlIntptr_t jeBlockReceiverWithoutFieldsTrampoline;

void* jeMalloc(vlInt bytes) { return malloc(static_cast<size_t>(bytes)); }
void jeFree(void* block) { free(block); }

}  // extern "C"

namespace {

constexpr vlInt RoutineCapacity = 80;
// One instruction list shared by all routines. A routine must be output before the next
// beginRoutine, and jump or label pointers into the list mean nothing after that.
AbstractInstruction routineOpcodes[RoutineCapacity];

// Context sizes and the slots of a MethodContext the routine fills.
constexpr vlInt SmallContextSlots = 22;
constexpr vlInt LargeContextSlots = 62;

template <typename F>
uvlIntptr_t fn(F* function) {
  return reinterpret_cast<uvlIntptr_t>(function);
}
vlInt addr(uvlIntptr_t address) { return static_cast<vlInt>(address); }
vlInt addrOf(const void* variable) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(variable)); }

void beginRoutine(vlInt capacity = RoutineCapacity) { beginAbstractOpcodes(routineOpcodes, capacity); }

// Keeps the name pointer itself, not a copy, so the name must live as long as the table: a string
// literal or a result of argsName.
void recordRoutine(const char* name, uvlIntptr_t address) {
  if (trampolineTableIndex + 2 > static_cast<vlInt>(sizeof trampolineAddresses / sizeof trampolineAddresses[0]))
    vlError("too many generated run-time routines");
  trampolineAddresses[trampolineTableIndex++] = reinterpret_cast<uvlIntptr_t>(name);
  trampolineAddresses[trampolineTableIndex++] = address;
}

// Places the current list at methodZoneBase, fills the gap to the next
// multiple of 8 with int3 and moves methodZoneBase past it.
uvlIntptr_t outputInstructionsForGeneratedRuntimeAt(uvlIntptr_t start) {
  // The order matters: sizes are bounded first, then addresses are fixed for this start, and bytes
  // are written only after both checks, so a list that failed to assemble or does not fit has not
  // yet touched the zone.
  computeMaximumSizes();
  vlInt end = static_cast<vlInt>(start) + generateInstructionsAt(static_cast<vlInt>(start));
  if (cs->jexCompileError) vlError("a generated run-time routine could not be assembled");
  // The 8 spare bytes cover the rounding below, which adds at most 7.
  if (static_cast<uvlIntptr_t>(end) + 8 > limitAddress) vlError("the code zone is too small for its run-time routines");
  outputInstructionsAt(static_cast<vlInt>(start));
  // An end of 0x1003 gives 0x1008; an end already on a multiple of 8 stays, and the fill is then
  // empty.
  uvlIntptr_t next = (static_cast<uvlIntptr_t>(end) + 7) & ~static_cast<uvlIntptr_t>(7);
  memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(end)), 0xCC, next - static_cast<uvlIntptr_t>(end));
  methodZoneBase = next;
  return start;
}

// Each routine starts where the previous one's padding ended, which keeps the recorded addresses
// ascending.
uvlIntptr_t outputRoutine(const char* name) {
  uvlIntptr_t start = outputInstructionsForGeneratedRuntimeAt(methodZoneBase);
  recordRoutine(name, start);
  return start;
}

// A name made by the "%s%cArgs" rule, made once and kept for the life of the
// process: the zone may be set up again (a new image in the same process)
// and must find the same names.
const char* argsName(const char* prefix, vlInt n) {
  struct Made {
    const char* prefix;
    vlInt n;
    char* name;
  };
  // Keyed by the prefix's text and n. The calls here make 27 names: four each for six prefixes and
  // three for the PIC entries.
  static Made made[64];
  static int count = 0;
  for (int i = 0; i < count; i++)
    if (made[i].n == n && strcmp(made[i].prefix, prefix) == 0) return made[i].name;
  if (count == static_cast<int>(sizeof made / sizeof made[0])) vlError("too many names of run-time routines");
  // Room for the digit or N, the four letters of "Args" and the terminating zero. The prefix
  // "jeSend" gives "jeSend0Args" for 0 and "jeSendNArgs" for 3.
  size_t length = strlen(prefix) + 6;
  char* name = static_cast<char*>(malloc(length));
  if (!name) vlError("no memory for the names of the run-time routines");
  snprintf(name, length, "%s%cArgs", prefix, n < 3 ? static_cast<char>('0' + n) : 'N');
  made[count++] = {prefix, n, name};
  return name;
}

// An argument is a register number when it is not negative, else an encoded constant c stored as
// -c - 2: -2 pushes 0 and -5 pushes 3.
void pushArgument(vlInt spec) {
  if (spec >= 0) PushR(spec);
  else PushCw(-spec - 2);
}

// Makes an entry from C into machine code. It switches to the machine code stack, pops the
// registers, and its return then takes the next word as the address to run. The C side must
// therefore have pushed, in this order, the code address, the receiver, the value for
// regBeforeReceiver and the value for secondReg, leaving out those that are NoReg.
void genEnilopmart(const char* name, vlInt regBeforeReceiver, vlInt secondReg, uvlIntptr_t* variable) {
  beginRoutine();
  genLoadStackPointers();
  if (secondReg != NoReg) PopR(secondReg);
  if (regBeforeReceiver != NoReg) PopR(regBeforeReceiver);
  PopR(ReceiverResultReg);
  RetN(0);
  *variable = outputRoutine(name);
}

// Generates a call of a C routine from machine code and outputs it under the given name. With
// append true it continues the list the caller has begun, so that a prologue runs first; with
// false it starts a new list and would discard such a prologue.
uvlIntptr_t genTrampoline(uvlIntptr_t routine, const char* name, vlInt numArgs, vlInt a0, vlInt a1, vlInt a2,
                          vlInt a3, vlInt regsToSave, vlInt resultReg, bool append = false) {
  if (!append) beginRoutine();
  compileTrampolineFornumArgsargargargargregsToSavepushLinkRegresultReg(routine, numArgs, a0, a1, a2, a3, regsToSave,
                                                                        0, resultReg);
  return outputRoutine(name);
}

// The register arguments go onto the machine code stack before the switch to the native one, so
// the C routine finds the receiver and all arguments in memory. For up to two arguments the count
// is a constant in the code; the last routine has no fixed count and passes SendNumArgsReg, which
// the caller must have set.
void genSendTrampolines(uvlIntptr_t* table, const char* prefix, uvlIntptr_t routine, vlInt secondArg) {
  for (vlInt n = 0; n < 4; n++) {
    beginRoutine();
    genPushRegisterArgsForNumArgsscratchReg(n);
    table[n] = genTrampoline(routine, argsName(prefix, n), 4, ClassReg, secondArg, ReceiverResultReg,
                             n < 3 ? trampolineConstant(n) : SendNumArgsReg, 0, NoReg, true);
  }
}

// One entry serves two events, told apart by ReceiverResultReg: zero means a stack overflow,
// anything else a miss of the method's entry check. The overflow call ends with its own return, so
// control does not run on into the miss part.
void genMethodAbortTrampolines() {
  for (vlInt n = 0; n < 4; n++) {
    beginRoutine();
    CmpCqR(0, ReceiverResultReg);
    AbstractInstruction* miss = JumpNonZero();
    compileTrampolineFornumArgsargargargargregsToSavepushLinkRegresultReg(fn(&jeStackOverflow), 1, SendNumArgsReg,
                                                                          NoReg, NoReg, NoReg, 0, 0, NoReg);
    jmpTarget(miss, Label());
    // Only the miss path pushes the register arguments. With more than two arguments they are on
    // the stack already, so entry 3 pushes nothing.
    if (n < 3) genPushRegisterArgsForAbortMissNumArgs(n);
    methodAbortTrampolines[n] = genTrampoline(fn(&jeSICMiss), argsName("jeMethodAbort", n), 1, ReceiverResultReg,
                                              NoReg, NoReg, NoReg, 0, NoReg, true);
  }
}

// ClassReg selects the case: zero reports a message not understood, any other value has the target
// method interpreted. Both paths need the arguments on the stack, so they are pushed before the
// test, which also keeps the pushing code from coming between the comparison and its jump.
void genPICAbortTrampolines() {
  for (vlInt n = 0; n < 4; n++) {
    beginRoutine();
    if (n < 3) genPushRegisterArgsForAbortMissNumArgs(n);
    CmpCqR(0, ClassReg);
    AbstractInstruction* mnu = JumpZero();
    compileTrampolineFornumArgsargargargargregsToSavepushLinkRegresultReg(
        fn(&jeInterpretMethodFromPICreceiver), 2, SendNumArgsReg, ReceiverResultReg, NoReg, NoReg, 0, 0, NoReg);
    jmpTarget(mnu, Label());
    picAbortTrampolines[n] = genTrampoline(fn(&jeMNUFromPICMNUMethodreceiver), argsName("jePICAbort", n), 2,
                                           SendNumArgsReg, ReceiverResultReg, NoReg, NoReg, 0, NoReg, true);
  }
}

void genPICMissTrampolines() {
  for (vlInt n = 0; n < 4; n++) {
    beginRoutine();
    genPushRegisterArgsForNumArgsscratchReg(n);
    picMissTrampolines[n] = genTrampoline(fn(&jeCPICMissreceiver), argsName("jePICMiss", n), 2, ClassReg,
                                          ReceiverResultReg, NoReg, NoReg, 0, NoReg, true);
  }
}

// The checked build's tag check in generated code: a breakpoint trap when
// reg holds an immediate where an object must be; nothing otherwise.
void genCheckedNonImmediate(vlInt reg) {
  if (!vlCheckedBuild) return;
  TstCqR(ImmediateTagMask, reg);
  AbstractInstruction* isObject = JumpZero();
  Stop();
  jmpTarget(isObject, Label());
}

// Remembers the receiver in EDX when the value in ESI is a young object and
// the receiver an old one not yet remembered; returns to the caller.
void genStoreCheckContextReceiver() {
  beginRoutine();
  genCheckedNonImmediate(ReceiverResultReg);
  // The tag test works on a copy, because the and destroys its operand and the value is still
  // needed for the comparison with the new space limit.
  MoveRR(Arg0Reg, TempReg);
  AndCqR(ImmediateTagMask, TempReg);
  AbstractInstruction* immediate = JumpNonZero();
  MoveAwR(addr(newSpaceLimitAddress()), TempReg);
  CmpRR(TempReg, Arg0Reg);
  // Addresses are compared unsigned; a signed comparison would misplace those from 0x80000000 up.
  // The space bounds are loaded from the engine's variables on each run, not fixed in the code.
  AbstractInstruction* valueOld = JumpAboveOrEqual();
  MoveAwR(addr(oldSpaceStartAddress()), TempReg);
  CmpRR(TempReg, ReceiverResultReg);
  AbstractInstruction* receiverYoung = JumpBelow();
  MoveMwrR(0, ReceiverResultReg, TempReg);
  // Bit 29 of the header's first word marks an object that is already remembered, so repeated
  // stores into one receiver stop here without a call.
  TstCqR(1 << 29, TempReg);
  AbstractInstruction* remembered = JumpNonZero();
  Jump(jeStoreCheckTrampoline);  // it returns to our caller
  AbstractInstruction* done = RetN(0);
  // The four early exits share the one return instruction.
  jmpTarget(immediate, done);
  jmpTarget(valueOld, done);
  jmpTarget(receiverYoung, done);
  jmpTarget(remembered, done);
  jeStoreCheckContextReceiverTrampoline = outputRoutine("jeStoreCheckContextReceiver");
}

// Answers the active context of the frame at EBP (EBX its argument count) in
// EDX, marrying a new one allocated in eden when it has none. EAX, ECX and
// EBX are not kept.
uvlIntptr_t genActiveContextTrampolineLargeinBlockcalled(bool large, vlInt kind, const char* name) {
  if (kind < 0 || kind > 2) vlError("Case not found and no otherwise clause");
  const vlInt slots = large ? LargeContextSlots : SmallContextSlots;
  // The slot count is rounded up to an even number. Both sizes in use are even already: 22 slots
  // take 88 bytes and 62 take 248, plus the header.
  const vlInt bytes = ObjectHeaderBytes + 4 * ((slots + 1) & ~1);
  const uint64_t header = methodContextHeaderForSlots(slots);
  // The address of nil becomes a constant in the generated code, so it must stay valid for as long
  // as the routine is used. The next line fixes only where the free pointer is kept; its value is
  // read at each run.
  const vlInt nil = nilObjectValue();
  const vlInt freeStartAt = addr(freeStartAddress());
  beginRoutine();
  MoveMwrR(FrameMethodOffset, FPReg, ClassReg);
  MoveRR(ClassReg, TempReg);
  // A frame that already has a context answers that one, so repeated requests from one frame yield
  // the same object.
  AndCqR(MFMethodFlagHasContext, TempReg);
  AbstractInstruction* noContext = JumpZero();
  MoveMwrR(FrameContextOffset, FPReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(noContext, Label());
  // The flag goes into the frame's method word here, while the context slot it vouches for is
  // filled further down. ClassReg still carries the flag bits, and they are subtracted next to
  // leave a plain address.
  OrCqR(MFMethodFlagHasContext, ClassReg);
  MoveRMwr(ClassReg, FrameMethodOffset, FPReg);
  if (kind == 0) {
    SubCqR(MFMethodFlagHasContext, ClassReg);
  } else {
    SubCqR(MFMethodFlagHasContext | MFMethodFlagIsBlock, ClassReg);
    // For kind 1 the address left is that of the block's own header, whose first 16-bit word is
    // its distance from the start of the enclosing method. Subtracting it gives the method whose
    // object field is read below. For kind 2 the address is used as it is.
    if (kind == 1) {
      MoveM16rR(0, ClassReg, TempReg);
      SubRR(TempReg, ClassReg);
    }
  }
  // Allocation by moving the free pointer: the new object starts at the old value, and both header
  // words are written before the pointer moves past it. The later stores into it need no store
  // check, as the object is new in eden.
  MoveAwR(freeStartAt, ReceiverResultReg);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header)), TempReg);
  MoveRMwr(TempReg, 0, ReceiverResultReg);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header >> 32)), TempReg);
  MoveRMwr(TempReg, 4, ReceiverResultReg);
  LoadEffectiveAddressMwrR(bytes, ReceiverResultReg, TempReg);
  MoveRAw(TempReg, freeStartAt);
  // The threshold is read while the routine is generated and becomes a constant of its code.
  // Reaching it does not refuse the context, which has been allocated by then; it only leads to
  // the path that schedules a scavenge and comes back to fill the object.
  CmpCwR(static_cast<vlInt>(getScavengeThreshold()), TempReg);
  AbstractInstruction* exhausted = JumpAboveOrEqual();
  AbstractInstruction* fill = Label();
  // Frame addresses are multiples of 4, so setting the tag bits loses nothing. The tagged word
  // looks like a SmallInteger, which a collector does not follow, and it is how other code
  // recognises a married context by its sender.
  MoveRR(FPReg, TempReg);
  OrCqR(SmallIntegerTagBits, TempReg);
  MoveRMwr(TempReg, contextFieldOffset(SenderIndex), ReceiverResultReg);   // sender: the frame, tagged
  MoveMwrR(FrameSavedFPOffset, FPReg, TempReg);
  OrCqR(SmallIntegerTagBits, TempReg);
  MoveRMwr(TempReg, contextFieldOffset(InstructionPointerIndex), ReceiverResultReg);  // pc: the caller's frame, tagged
  MoveMwrR(JexMethodObjectFieldOffset, ClassReg, TempReg);
  MoveRMwr(TempReg, contextFieldOffset(MethodIndex), ReceiverResultReg);  // method
  MoveRMwr(ReceiverResultReg, FrameContextOffset, FPReg);
  // The words between the frame pointer and the stack top, less four that are neither temporaries
  // nor stack values (one is this call's return address), plus the arguments. With 24 bytes in
  // between and one argument: 6 - 4 + 1 = 3. Doubling and adding the tag makes it a SmallInteger.
  MoveRR(FPReg, TempReg);
  SubRR(SPReg, TempReg);
  LogicalShiftRightCqR(2, TempReg);
  SubCqR(4, TempReg);
  AddRR(SendNumArgsReg, TempReg);
  AddRR(TempReg, TempReg);
  AddCqR(SmallIntegerTagBits, TempReg);
  MoveRMwr(TempReg, contextFieldOffset(StackPointerIndex), ReceiverResultReg);  // stack pointer
  if (kind == 0) {
    MoveCwR(nil, TempReg);
  } else {
    // The closure lies above the arguments, at word n + 2 from the frame pointer; with two
    // arguments that is FPReg + 16. A method has no closure, so kind 0 stores nil.
    MoveRR(SendNumArgsReg, TempReg);
    AddCqR(2, TempReg);
    MoveXwrRR(TempReg, FPReg, TempReg);
  }
  MoveRMwr(TempReg, contextFieldOffset(ClosureIndex), ReceiverResultReg);  // closure or nil
  MoveMwrR(MFrameReceiverOffset, FPReg, TempReg);
  MoveRMwr(TempReg, contextFieldOffset(ReceiverIndex), ReceiverResultReg);  // receiver
  // Arguments, first to last, counting EBX down.
  LoadEffectiveAddressMwrR(contextFieldOffset(CtxtTempFrameStart), ReceiverResultReg, ClassReg);
  // ClassReg is now the address of the next context slot to fill, so the method's address is gone
  // from here on. With two arguments the loop reads FPReg + 12, the first, then FPReg + 8, the
  // last, and leaves SendNumArgsReg at zero.
  AbstractInstruction* argLoop = CmpCqR(0, SendNumArgsReg);
  AbstractInstruction* argsDone = JumpZero();
  MoveRR(SendNumArgsReg, TempReg);
  AddCqR(1, TempReg);
  MoveXwrRR(TempReg, FPReg, TempReg);
  MoveRMwr(TempReg, 0, ClassReg);
  AddCqR(4, ClassReg);
  SubCqR(1, SendNumArgsReg);
  Jump(argLoop);
  jmpTarget(argsDone, Label());
  // The frame's temporaries and stack values read as nil in the context; the
  // married frame keeps the real ones.
  MoveCwR(nil, SendNumArgsReg);
  LoadEffectiveAddressMwrR(MFrameFirstTempOffset, FPReg, TempReg);
  // Walks down from the first temporary and stops before the word at SPReg, which is this call's
  // return address and not a value of the frame. A frame without temporaries or stack values skips
  // the loop.
  AbstractInstruction* nilLoop = CmpRR(SPReg, TempReg);
  AbstractInstruction* nilsDone = JumpBelowOrEqual();
  MoveRMwr(SendNumArgsReg, 0, ClassReg);
  AddCqR(4, ClassReg);
  SubCqR(4, TempReg);
  Jump(nilLoop);
  jmpTarget(nilsDone, Label());
  RetN(0);
  jmpTarget(exhausted, Label());
  // The method and the new context are kept on the stack across the call. The argument count in
  // SendNumArgsReg is still needed after the jump back; it survives because EBX is a register that
  // C functions preserve.
  PushR(ClassReg);
  PushR(ReceiverResultReg);
  Call(jeScheduleScavengeTrampoline);
  PopR(ReceiverResultReg);
  PopR(ClassReg);
  Jump(fill);
  return outputRoutine(name);
}

uvlIntptr_t genMustBeBooleanTrampolineForcalled(vlInt boolean, const char* name) {
  beginRoutine();
  // The C routine receives TempReg plus the boolean's address. TempReg must therefore arrive as
  // the tested value less that same boolean, or the wrong object is reported.
  AddCwR(boolean, TempReg);
  return genTrampoline(fn(&jeSendMustBeBoolean), name, 1, TempReg, NoReg, NoReg, NoReg, 0, NoReg, true);
}

// Pops the return address into instructionPointer first: the routine resumes
// the machine code through it, or switches away.
uvlIntptr_t genStoringReturnAddressTrampoline(uvlIntptr_t routine, const char* name, vlInt numArgs, vlInt arg0) {
  beginRoutine();
  // With the return address popped, the stack pointer saved by the switch below points at the
  // frame's own top, as if the call had not happened.
  PopR(TempReg);
  MoveRAw(TempReg, addr(instructionPointerAddress()));
  return genTrampoline(routine, name, numArgs, arg0, NoReg, NoReg, NoReg, 0, NoReg, true);
}

// The failure code of a primitive that left the stack unbalanced (a bad
// number of arguments), as the engine's own check sets it.
constexpr vlInt UnbalancedPrimitiveCode = 5;

// Entered on the native stack, as a primitive that machine code called
// returned there (ESP = CStackPointer, 16-byte aligned).
uvlIntptr_t genPrimReturnEnterJexCode(bool profiling, const char* name) {
  beginRoutine();
  if (profiling) {
    const vlInt tick = addr(nextProfileTickAddress());
    MoveAwR(tick, TempReg);
    // The tick is a 64-bit value; or-ing its halves gives zero only when both are zero, that is,
    // when no tick is set.
    OrRR(TempReg, TempReg);
    MoveAwR(tick + 4, ClassReg);
    OrRR(ClassReg, TempReg);
    AbstractInstruction* noTick = JumpZero();
    // The stack is 16-byte aligned at entry and there are no arguments, so the call needs no
    // padding. Arg0Reg and SendNumArgsReg, tested below, come through it since C functions
    // preserve ESI and EBX.
    Call(fn(&jeCheckProfileTick));
    jmpTarget(noTick, Label());
  }
  MoveAwR(addr(primFailCodeAddress()), TempReg);
  CmpCqR(0, TempReg);
  AbstractInstruction* failed = JumpNonZero();
  // As for the other primitive calls: a success in the caller's frame must
  // leave the answer in the receiver slot (SendNumArgsReg, set before the
  // call), else the primitive fails with 5 and the stack pointer goes back
  // to where the call started (Arg1Reg). A primitive that switched frames
  // is not checked (Arg0Reg holds the caller's frame pointer).
  MoveAwR(addr(framePointerAddress()), TempReg);
  CmpRR(Arg0Reg, TempReg);
  AbstractInstruction* otherFrame = JumpNonZero();
  MoveAwR(addr(stackPointerAddress()), TempReg);
  CmpRR(SendNumArgsReg, TempReg);
  AbstractInstruction* unbalanced = JumpNonZero();
  jmpTarget(otherFrame, Label());
  // Success: the answer is on top of the machine code stack. It is loaded, its slot is overwritten
  // with the address to resume at, and the return pops that, so the answer's word is consumed as
  // well.
  MoveAwR(addr(instructionPointerAddress()), ClassReg);
  genLoadStackPointers();
  MoveMwrR(0, SPReg, ReceiverResultReg);
  MoveRMwr(ClassReg, 0, SPReg);
  RetN(0);
  // Sets the stack pointer back and the failure code first, then runs on into the path for
  // ordinary failures, which thus sees the stack as it was before the primitive.
  jmpTarget(unbalanced, Label());
  MoveRAw(Arg1Reg, addr(stackPointerAddress()));
  MoveCqR(UnbalancedPrimitiveCode, TempReg);
  MoveRAw(TempReg, addr(primFailCodeAddress()));
  jmpTarget(failed, Label());
  MoveAwR(addr(newMethodAddress()), SendNumArgsReg);
  MoveAwR(addrOf(&CStackPointer), SPReg);
  compileCallFornumArgsargargargargresultRegregsToSave(fn(&jeActivateFailingPrimitiveMethod), 1, SendNumArgsReg,
                                                       NoReg, NoReg, NoReg, NoReg, 0);
  MoveAwR(addr(instructionPointerAddress()), ClassReg);
  genLoadStackPointers();
  // With A on top of the stack and B below it, B goes into ReceiverResultReg. The push and the
  // return with 4 then resume at the instruction pointer, drop A and leave B on top.
  MoveMwrR(4, SPReg, ReceiverResultReg);
  PushR(ClassReg);
  RetN(4);
  return outputRoutine(name);
}

// Enters a PIC as if it had been called. The C side pushes the receiver, the arguments in order,
// the return address, the PIC's entry and the class value. SendNumArgsReg and TempReg only carry
// the two addresses here. The return address goes back on the stack, so the entry is reached by a
// jump.
uvlIntptr_t genCallPICEnilopmartNumArgs(vlInt n) {
  beginRoutine();
  genLoadStackPointers();
  PopR(ClassReg);
  PopR(TempReg);
  PopR(SendNumArgsReg);
  if (n == 2) PopR(Arg1Reg);
  if (n >= 1) PopR(Arg0Reg);
  PopR(ReceiverResultReg);
  PushR(SendNumArgsReg);
  JumpR(TempReg);
  return outputRoutine(argsName("jeCallPIC", n));
}

}  // namespace

extern "C" {

// Both machine code pointers are saved before SPReg is overwritten. Whether the native frame
// pointer is loaded too is decided when the code is generated, so cFramePointerInUse must be set
// before any routine is made.
void genSmalltalkToCStackSwitch(void) {
  MoveRAw(FPReg, addr(framePointerAddress()));
  MoveRAw(SPReg, addr(stackPointerAddress()));
  MoveAwR(addrOf(&CStackPointer), SPReg);
  if (cFramePointerInUse) MoveAwR(addrOf(&CFramePointer), FPReg);
}

// Reads the engine's variables afresh, so when a C routine has moved to another frame or stack
// page, machine code continues there.
void genLoadStackPointers(void) {
  MoveAwR(addr(stackPointerAddress()), SPReg);
  MoveAwR(addr(framePointerAddress()), FPReg);
}

void compileTrampolineFornumArgsargargargargregsToSavepushLinkRegresultReg(uvlIntptr_t routine, vlInt numArgs,
                                                                           vlInt arg0, vlInt arg1, vlInt arg2,
                                                                           vlInt arg3, vlInt regsToSave,
                                                                           vlInt /*pushLinkReg*/, vlInt resultReg) {
  genSmalltalkToCStackSwitch();
  // The result register is left out of the saved set; restoring it would overwrite the result.
  if (resultReg >= 0) regsToSave &= ~regMask(resultReg);
  vlInt saved = __builtin_popcount(static_cast<unsigned>(regsToSave));
  // Pads so that padding, saved registers and arguments together fill a multiple of 16 bytes,
  // given that CStackPointer is so aligned. One argument and two saved registers make 3 words, so
  // 4 more bytes are reserved. The padding comes first, which leaves the arguments on top at the
  // call.
  vlInt words = (numArgs + saved) % 4;
  if (words != 0) SubCqR(4 * (4 - words), SPReg);
  for (vlInt reg = EDI; reg >= EAX; reg--)
    if (regsToSave & regMask(reg)) PushR(reg);
  const vlInt args[4] = {arg0, arg1, arg2, arg3};
  // Last argument first, as the C convention wants. Nothing before this point changes the
  // registers, so their values are still those of the machine code caller.
  for (vlInt i = numArgs - 1; i >= 0; i--) pushArgument(args[i]);
  Call(routine);
  // Must come before the pops, since EAX may itself be among the restored registers.
  if (resultReg != NoReg && resultReg != EAX) MoveRR(EAX, resultReg);
  if (numArgs != 0) AddCqR(4 * numArgs, SPReg);
  for (vlInt reg = EAX; reg <= EDI; reg++)
    if (regsToSave & regMask(reg)) PopR(reg);
  // Abandons the native stack as it stands, padding included, and returns through the address on
  // the machine code stack.
  genLoadStackPointers();
  RetN(0);
}

// Stays on the native stack, whose pointer is 16-byte aligned here.
AbstractInstruction* compileCallFornumArgsargargargargresultRegregsToSave(uvlIntptr_t routine, vlInt /*numArgs*/,
                                                                          vlInt arg0, vlInt /*arg1*/, vlInt /*arg2*/,
                                                                          vlInt /*arg3*/, vlInt resultReg,
                                                                          vlInt /*regsToSave*/) {
  // 12 bytes and the one argument make 16, which keeps the alignment. Only the argument is removed
  // afterwards; the 12 bytes remain until the stack pointer is next reloaded.
  SubCqR(12, SPReg);
  pushArgument(arg0);
  AbstractInstruction* call = Call(routine);
  if (resultReg != NoReg && resultReg != EAX) MoveRR(EAX, resultReg);
  AddCqR(4, SPReg);
  return call;
}

void genGetActiveContextNumArgslargeinBlock(vlInt numArgs, vlInt isLargeContext, vlInt kind) {
  // Holds the addresses of the variables, not their contents: the table is initialised once,
  // whereas the routines may be generated again at other addresses.
  static uvlIntptr_t* const routines[2][3] = {
      {&jeSmallActiveContextInMethodTrampoline, &jeSmallActiveContextInBlockTrampoline,
       &jeSmallActiveContextInFullBlockTrampoline},
      {&jeLargeActiveContextInMethodTrampoline, &jeLargeActiveContextInBlockTrampoline,
       &jeLargeActiveContextInFullBlockTrampoline}};
  if (kind < 0 || kind > 2) vlError("Case not found and no otherwise clause");
  MoveCqR(numArgs, SendNumArgsReg);
  Call(*routines[isLargeContext ? 1 : 0][kind]);
}

// A function called directly from C, so it stays on the native stack. CPUID with 1 in EAX
// overwrites EBX, ECX and EDX, which are saved around it, and leaves feature bits in EDX; these
// are copied to EAX, the C result, before EDX is restored.
void generateCheckFeaturesFunction(void) {
  beginRoutine(11);
  PushR(EDX);
  PushR(ECX);
  PushR(EBX);
  MoveCqR(1, EAX);
  CPUID();
  MoveRR(EDX, EAX);
  PopR(EBX);
  PopR(ECX);
  PopR(EDX);
  RetN(0);
  jeCheckFeaturesFunction = reinterpret_cast<vlInt (*)(void)>(outputRoutine("jeCheckFeaturesFunction"));
}

void genGetLeafCallStackPointer(void) {
  beginRoutine(4);
  // The routine builds no frame of its own, so EBP is still the caller's.
  MoveRR(FPReg, EAX);
  RetN(0);
  jeGetFP = outputRoutine("jeGetFP");
  beginRoutine(4);
  // Skips the return address, giving the stack pointer the caller has once this has returned.
  LoadEffectiveAddressMwrR(4, SPReg, EAX);
  RetN(0);
  jeGetSP = outputRoutine("jeGetSP");
}

// Records where machine code is to run C functions: the caller's stack pointer after the return.
// The trampolines compute their padding from this value, so it must be 16-byte aligned. The frame
// pointer is stored only if requested at generation.
void generateCaptureCStackPointers(vlInt captureFramePointer) {
  beginRoutine(32);
  if (captureFramePointer) MoveRAw(FPReg, addrOf(&CFramePointer));
  LoadEffectiveAddressMwrR(4, SPReg, EAX);
  MoveRAw(EAX, addrOf(&CStackPointer));
  RetN(0);
  jeCaptureCStackPointers = reinterpret_cast<void (*)(void)>(outputRoutine("jeCaptureCStackPointers"));
}

void generateTrampolines(void) {
  // The order below is binding. The send families come first and together, since firstSend and
  // lastSend enclose them, and the store check and scavenge routines precede the code that embeds
  // their addresses.
  firstSend = methodZoneBase;
  genSendTrampolines(ordinarySendTrampolines, "jeSend", fn(&jeSendsupertonumArgs), trampolineConstant(0));
  genSendTrampolines(directedSuperSendTrampolines, "jeDirectedSuperSend", fn(&jeSendabovetonumArgs), TempReg);
  genSendTrampolines(superSendTrampolines, "jeSuperSend", fn(&jeSendsupertonumArgs), trampolineConstant(1));
  // The base is already past the last send routine's padding, so the inclusive bound is one less.
  lastSend = methodZoneBase - 1;
  genMethodAbortTrampolines();
  genPICAbortTrampolines();
  genPICMissTrampolines();
  jeStoreCheckTrampoline = genTrampoline(fn(&remember), "jeStoreCheckTrampoline", 1, ReceiverResultReg, NoReg, NoReg,
                                         NoReg, regMask(EAX) | regMask(ECX), ReceiverResultReg);
  genStoreCheckContextReceiver();
  // Called from the middle of the context routines, so it saves the three registers a C function
  // may overwrite.
  jeScheduleScavengeTrampoline = genTrampoline(fn(&jeScheduleScavenge), "jeScheduleScavengeTrampoline", 0, NoReg,
                                               NoReg, NoReg, NoReg, regMask(EAX) | regMask(ECX) | regMask(EDX), NoReg);
  jeSmallActiveContextInMethodTrampoline = genActiveContextTrampolineLargeinBlockcalled(false, 0, "jeSmallMethodContext");
  jeSmallActiveContextInBlockTrampoline = genActiveContextTrampolineLargeinBlockcalled(false, 1, "jeSmallBlockContext");
  jeSmallActiveContextInFullBlockTrampoline =
      genActiveContextTrampolineLargeinBlockcalled(false, 2, "jeSmallFullBlockContext");
  jeLargeActiveContextInMethodTrampoline = genActiveContextTrampolineLargeinBlockcalled(true, 0, "jeLargeMethodContext");
  jeLargeActiveContextInBlockTrampoline = genActiveContextTrampolineLargeinBlockcalled(true, 1, "jeLargeBlockContext");
  jeLargeActiveContextInFullBlockTrampoline =
      genActiveContextTrampolineLargeinBlockcalled(true, 2, "jeLargeFullBlockContext");
  jeSendMustBeBooleanAddFalseTrampoline =
      genMustBeBooleanTrampolineForcalled(falseObjectValue(), "jeSendMustBeBooleanAddFalseTrampoline");
  jeSendMustBeBooleanAddTrueTrampoline =
      genMustBeBooleanTrampolineForcalled(trueObjectValue(), "jeSendMustBeBooleanAddTrueTrampoline");
  jeNonLocalReturnTrampoline =
      genStoringReturnAddressTrampoline(fn(&jeNonLocalReturn), "jeNonLocalReturnTrampoline", 1, ReceiverResultReg);
  jeCheckForInterruptTrampoline =
      genStoringReturnAddressTrampoline(fn(&jeCheckForInterrupts), "jeCheckForInterruptsTrampoline", 0, NoReg);
  // The index arrives in SendNumArgsReg and the value is answered in it, which is where
  // genPushMaybeContextReceiverVariable expects it.
  jeFetchContextInstVarTrampoline = genTrampoline(fn(&jeContextinstVar), "jeFetchContextInstVarTrampoline", 2,
                                                  ReceiverResultReg, SendNumArgsReg, NoReg, NoReg, 0, SendNumArgsReg);
  jeStoreContextInstVarTrampoline =
      genTrampoline(fn(&jeContextinstVarvalue), "jeStoreContextInstVarTrampoline", 3, ReceiverResultReg,
                    SendNumArgsReg, ClassReg, NoReg, 0, ReceiverResultReg);
  jeCannotResumeTrampoline =
      genTrampoline(fn(&jeCannotResume), "jeCannotResumeTrampoline", 1, ReceiverResultReg, NoReg, NoReg, NoReg, 0, NoReg);
  jeReceiverWithoutFieldsTrampoline =
      genTrampoline(fn(&jeInterpretForReceiverWithoutFieldsarg0arg1), "jeReceiverWithoutFieldsTrampoline", 3,
                    ReceiverResultReg, Arg0Reg, Arg1Reg, NoReg, 0, NoReg);
  jeBlockReceiverWithoutFieldsTrampoline =
      genTrampoline(fn(&jeInterpretBlockForReceiverWithoutFields), "jeBlockReceiverWithoutFieldsTrampoline", 1,
                    SendNumArgsReg, NoReg, NoReg, NoReg, 0, NoReg);
  jeBaseFrameReturnTrampoline = genTrampoline(fn(&jeBaseFrameReturn), "jeBaseFrameReturnTrampoline", 1,
                                              ReceiverResultReg, NoReg, NoReg, NoReg, 0, NoReg);
  jeReturnToInterpreterTrampoline = genTrampoline(fn(&jeReturnToInterpreter), "jeReturnToInterpreterTrampoline", 1,
                                                  ReceiverResultReg, NoReg, NoReg, NoReg, 0, NoReg);
  // The addresses of these two are not kept in variables; they are reachable through the table
  // alone.
  genTrampoline(fn(&jeMalloc), "jeMallocTrampoline", 1, ReceiverResultReg, NoReg, NoReg, NoReg, 0, EAX);
  genTrampoline(fn(&jeFree), "jeFreeTrampoline", 1, ReceiverResultReg, NoReg, NoReg, NoReg, 0, NoReg);
  uvlIntptr_t routine;
  genEnilopmart("jeEnterJexCodePopReceiverReg", NoReg, NoReg, &routine);
  jeEnterJexCodePopReceiverReg = reinterpret_cast<void (*)(void)>(routine);
  genEnilopmart("jeCallJexCodePopReceiverReg", NoReg, NoReg, &routine);
  jeCallJexCodePopReceiverReg = reinterpret_cast<void (*)(void)>(routine);
  genEnilopmart("jeCallJexCodePopReceiverAndClassRegs", NoReg, ClassReg, &routine);
  jeCallJexCodePopReceiverAndClassRegs = reinterpret_cast<void (*)(void)>(routine);
  jePrimReturnEnterJexCode = genPrimReturnEnterJexCode(false, "jePrimReturnEnterJexCode");
  jePrimReturnEnterJexCodeProfiling = genPrimReturnEnterJexCode(true, "jePrimReturnEnterJexCodeProfiling");
  genEnilopmart("jeCallJexCodePopReceiverArg0Regs", Arg0Reg, NoReg, &routine);
  jeCallJexCodePopReceiverArg0Regs = reinterpret_cast<void (*)(void)>(routine);
  // Arg1Reg is popped first, then Arg0Reg, then the receiver, the reverse of the order in which
  // they were pushed.
  genEnilopmart("jeCallJexCodePopReceiverArg1Arg0Regs", Arg0Reg, Arg1Reg, &routine);
  jeCallJexCodePopReceiverArg1Arg0Regs = reinterpret_cast<void (*)(void)>(routine);
  jeCall0ArgsPIC = reinterpret_cast<void (*)(void)>(genCallPICEnilopmartNumArgs(0));
  jeCall1ArgsPIC = reinterpret_cast<void (*)(void)>(genCallPICEnilopmartNumArgs(1));
  jeCall2ArgsPIC = reinterpret_cast<void (*)(void)>(genCallPICEnilopmartNumArgs(2));
  // The registers that C functions may overwrite, saved so that tracing leaves the traced code's
  // values as they were.
  const vlInt saveAll = regMask(EAX) | regMask(ECX) | regMask(EDX);
  jeTraceLinkedSendTrampoline = genTrampoline(fn(&jeTraceLinkedSend), "jeTraceLinkedSendTrampoline", 1,
                                              ReceiverResultReg, NoReg, NoReg, NoReg, saveAll, NoReg);
  jeTraceBlockActivationTrampoline = genTrampoline(fn(&jeTraceBlockActivation), "jeTraceBlockActivationTrampoline",
                                                   0, NoReg, NoReg, NoReg, NoReg, saveAll, NoReg);
  jeTraceStoreTrampoline = genTrampoline(fn(&jeTraceStoreOfinto), "jeTraceStoreTrampoline", 2, TempReg,
                                         ReceiverResultReg, NoReg, NoReg, saveAll, NoReg);
}

// Adds an end marker after the last routine. Without it that routine would have no upper limit and
// the lookups would not find it.
void closeTrampolineTable(void) { recordRoutine("methodZoneBase", methodZoneBase); }

// Answers the start of the routine holding the address, or 0. With routines at 0x1000 and 0x1028,
// 0x1010 gives 0x1000, and padding counts as part of the routine before it. The last pair serves
// only as a limit, so a table with fewer than two pairs answers 0.
uvlIntptr_t codeEntryFor(uvlIntptr_t address) {
  if (trampolineTableIndex <= 2) return 0;
  for (vlInt i = 0; i + 3 < trampolineTableIndex; i += 2)
    if (trampolineAddresses[i + 1] <= address && address <= trampolineAddresses[i + 3] - 1)
      return trampolineAddresses[i + 1];
  return 0;
}

// The same search as codeEntryFor, answering the recorded name, or null when no routine holds the
// address. The name belongs to the table and must not be freed.
const char* codeEntryNameFor(uvlIntptr_t address) {
  if (trampolineTableIndex <= 2) return nullptr;
  for (vlInt i = 0; i + 3 < trampolineTableIndex; i += 2)
    if (trampolineAddresses[i + 1] <= address && address <= trampolineAddresses[i + 3] - 1)
      return reinterpret_cast<const char*>(trampolineAddresses[i]);
  return nullptr;
}

}  // extern "C"
