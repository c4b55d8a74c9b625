// Blocks in machine code: the table of a method's blocks, their entries and
// bodies compiled into the method's own entry after the method body, the
// block dispatch that enters a body by the closure's start pc, the 12-byte
// block headers, and the full-block compile with its two entries.
//
// What must stay true:
// - blockStarts is sorted by start pc and holds every block of the method,
//   nested ones included; a block's body never lies in another's unless it
//   is nested there, so blocks registered while compiling block i sort after
//   it and the compile loop meets them.
// - A block header sits 12 bytes before its body; the dispatch's jumps below
//   the dispatch code land exactly on bodies (the method map's walks rely on
//   it to find headers from the dispatch code).
#pragma once

#include "jit/abstract_instructions.h"
#include "jit/jexit.h"
#include "vm/vltypes.h"

struct BlockStart {
  AbstractInstruction* headerLabel;
  vlInt argumentCount;
  vlInt copiedCount;
  vlInt initialNilCount;
  vlInt startPC;  // 0-based index of the block's first bytecode
  AbstractInstruction* bodyLabel;
  AbstractInstruction* checkLabel;
  vlInt byteSpan;
  vlInt refersToInstVars;
  // A block whose temporaries include a temp vector pushes it after its
  // nils: its size, or -1 when the block opens with no such push.
  vlInt tempVectorSize;
  // A label at the body whose dependents receive its address (the dispatch
  // answers it), with no bytecode pc of its own.
  AbstractInstruction* bodyAddressLabel;
};

// One of the block dispatch's jumps, to the check of the block it picked.
struct DispatchJump {
  AbstractInstruction* jump;
  vlInt block;
};

extern "C" {

BlockStart* addBlockStartAtnumArgsnumCopiedspan(vlInt startPC, vlInt numArgs, vlInt numCopied, vlInt span);
void addCleanBlockStarts(void);
// Compiles every block of blockStarts after the method body, then the
// dispatch; answers 0 or a negative compile result.
vlInt compileBlockBodiesAndDispatch(void);
void compileBlockDispatchFromto(vlInt low, vlInt high);
// Writes the block headers into the entry just output at start.
void writeBlockHeadersIn(uvlIntptr_t start);

void compileFullBlockEntry(void);
vlInt compileJexFullBlockMethod(vlInt compiledBlock, vlInt numCopied);

}  // extern "C"
