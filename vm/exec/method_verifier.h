// The method verifier: whether a method's bytecodes are safe to run. Methods
// the image builder makes always are; a method made or edited by image code
// (CompiledMethod newMethod:header:, at:put: of its bytes, objectAt:put: of
// its header) is checked before it first runs, not at every bytecode.
//
// What a method that passes guarantees: its bytecodes decode to whole
// instructions of its set; every literal index lies below its literal count
// and every temporary index below its frame (the header's temporaries for the
// method, arguments, copied values and leading pushed temporaries for a block
// inside it); every jump lands on an instruction start of the method or block
// it is in; no code runs off the end of the method or of a block body; a
// block body lies inside the code that creates it; the primitive bit and a
// leading callPrimitive agree; temporaries fit the context the header asks
// for. Receiver-variable indices are recorded (maxFieldIndex), not checked:
// they depend on the receiver.
//
// This file works on bytes alone, so that it can be tested over tables of
// byte sequences; method_verdicts.h applies it to heap objects.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

struct MethodBytes {
  const uint8_t* bytes;  // from the start of slot 0: pcs count from there
  vlInt numBytes;        // slot 0, the literals and the bytecodes
  vlInt numLiterals;
  vlInt numTemps;
  vlInt numArgs;
  bool hasPrimitive;
  bool largeFrame;
  bool alternate;
  // Whether literal i (0-based) is a compiled block; null: not asked.
  bool (*literalIsCompiledCode)(const void* method, vlInt index);
  const void* method;
};

// What one pc of the method is, asked for with the verification.
struct PCFacts {
  bool instructionStart;  // an instruction (prefixes included) starts there
  bool inBlock;           // it lies in the body of a block inside the method
  vlInt blockStart;       // that block's first byte (0-based), else -1
  vlInt frameTemps;       // temporaries that exist there (a block's own once pushed)
  bool startsBlock;       // a block body starts at the pc
  vlInt blockNumArgs;     // of the block that starts there
  vlInt blockNumCopied;
};

struct MethodVerdict {
  const char* error;  // null: the method passes
  vlInt errorPC;      // the 0-based pc the error is at, or -1
  vlInt maxFieldIndex;  // the largest receiver-variable index used, -1 for none
};

constexpr vlInt SmallFrameSlots = 16;
constexpr vlInt LargeFrameSlots = 56;

// Verifies m; when facts is non-null, also describes the 0-based pc query.
MethodVerdict verifyMethodBytes(const MethodBytes& m, vlInt query, PCFacts* facts);

// The copied-value count that the full-closure instructions of m (verified)
// give the compiled block in its literal literalIndex: -1 when none creates
// one, -2 when two disagree.
vlInt fullClosureCopiedCountIn(const MethodBytes& m, vlInt literalIndex);
