// The state of one compile: everything the driver, the generators, the
// simulation stack, placement and the method map know about the method,
// block, PIC or run-time routine being generated. Not here: what outlives a
// compile (the code zone's bookkeeping in code_zone.h, the routine addresses
// and entry offsets in jexit.h and runtime_routines.h, the descriptor and
// primitive generator tables, the refused-method table, debugging switches
// such as breakMethod and traceStores).
//
// What must stay true:
// - A compile's state is a value made fresh at its start: the default member
//   initialisers below are the fresh values, and nothing carries over from
//   one compile to the next, so nothing is reset by hand.
// - `cs` points at the state of the compile under way from beginCompileOf
//   to endCompileOf and is null outside; compiles never nest (the checked
//   build asserts both).
// - The state lives on its owner's native stack (as do the instruction and
//   fixup arrays it points at) and allocates nothing on the heap.
#pragma once

#include "jit/abstract_instructions.h"
#include "jit/block_compilation.h"
#include "jit/simulation_stack.h"
#include "vm/vltypes.h"

struct JexMethod;

struct CompilationState {
  // ---- The method or block being compiled (0 throughout for a PIC or a
  // run-time routine).
  vlInt methodObj = 0;              // the method being compiled
  vlInt methodHeader = 0;           // its header word
  vlInt bytecodeSetOffset = 0;      // 0 primary set, 256 alternate set
  vlInt initialPC = 0;              // first bytecode index
  vlInt endPC = 0;                  // last bytecode index compiled (the scan may lower it)
  vlInt methodOrBlockNumTemps = 0;
  vlInt methodOrBlockNumArgs = 0;   // of the method or block being compiled
  vlInt primitiveIndex = 0;
  vlInt inBlock = 0;                // 0 method body, 1 block in a method, 2 full block
  vlInt needsFrame = 0;
  vlInt useTwoPaths = 0;
  vlInt hasYoungReferent = 0;
  vlInt maxLitIndex = -1;           // highest literal index used, -1 none
  vlInt regArgsHaveBeenPushed = 0;  // set by genPushRegisterArgs
  // Called with the entry once it is written; the named-primitive call
  // installs it while its call is generated.
  void (*postCompileHook)(JexMethod*) = nullptr;

  // ---- The current bytecode: byte0 includes bytecodeSetOffset; the
  // following bytes are loaded as far as its length reaches.
  vlInt bytecodePC = 0;             // the bytecode being compiled; Labels carry it
  vlInt byte0 = 0, byte1 = 0, byte2 = 0, byte3 = 0;
  vlInt extA = 0, extB = 0;         // accumulated prefix values, 0 when none
  vlInt deadCode = 0;               // nothing is reachable until the next jump target

  // ---- The instruction list (abstract_instructions.h): its array belongs to
  // the owner of the compile; beginAbstractOpcodes starts it.
  AbstractInstruction* abstractOpcodes = nullptr;
  vlInt opcodeIndex = 0;            // next free instruction
  vlInt numAbstractOpcodes = 0;     // capacity of abstractOpcodes
  vlInt labelCounter = 0;
  vlInt jexCompileError = 0;        // 0, or the first negative compile result recorded
  AbstractInstruction aMethodLabel = {Opcode::Label, 0, 0, 0, 0, 0, 0, 0, nullptr, {}};  // the entry's start
  // Answered by every emit once the list is full or an error is recorded; it
  // is not in the array, so placement never sees what is written into it.
  AbstractInstruction scratchInstruction = {};
  BytecodeFixup* fixups = nullptr;  // one per bytecode from initialPC
  vlInt numFixups = 0;

  // ---- The entry code: the checked and unchecked entries, the abort call,
  // the frame build's overflow call and the stack check's label.
  AbstractInstruction* entryLabel = nullptr;
  AbstractInstruction* noCheckEntry = nullptr;
  AbstractInstruction* sendMiss = nullptr;
  AbstractInstruction* stackOverflowCall = nullptr;
  AbstractInstruction* stackCheckLabel = nullptr;

  // ---- Blocks (block_compilation.h).
  BlockStart* blockStarts = nullptr;
  vlInt blockCount = 0;
  vlInt maxBlockCount = 0;          // room in blockStarts
  // The context-switching block entry (closure in ReceiverResultReg) and its
  // no-switch twin before it, set by compileBlockBodiesAndDispatch.
  AbstractInstruction* blockEntryLabel = nullptr;
  AbstractInstruction* blockEntryNoContextSwitch = nullptr;
  DispatchJump* dispatchJumps = nullptr;  // the dispatch's jumps, each to a block's check
  vlInt dispatchJumpCount = 0;

  // ---- Primitives: the primitive call (for recordCallOffsetIn), whether a
  // failing primitive falls into the body, the failure jumps of a closure
  // value primitive, the binding a directed super send's lookup starts above.
  AbstractInstruction* primSetFunctionLabel = nullptr;
  AbstractInstruction* primInvokeInstruction = nullptr;
  bool fallsIntoBody = false;
  AbstractInstruction* primitiveFailures = nullptr;
  vlInt directedSuperBinding = 0;

  // ---- The simulation stack (simulation_stack.h).
  SimStackEntry simStack[SimStackSlots] = {};
  vlInt simStackPtr = -1;           // index of the top entry, -1 when empty
  vlInt simSpillBase = 0;           // lowest entry that may not be on the machine stack
  SimStackEntry simSelf = {};
  OptStatus optStatus = {};
  // Where a push past the bound goes: never read back, since the compile has
  // already failed.
  SimStackEntry scratchEntry = {};
};

extern "C" {

// The compile under way, null between compiles.
extern CompilationState* cs;

// A compile owns its state from beginCompileOf to endCompileOf; the entry
// written out is made from it.
void beginCompileOf(CompilationState* state);
void endCompileOf(CompilationState* state);

}  // extern "C"
