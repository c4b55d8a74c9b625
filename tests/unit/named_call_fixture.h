// What the tests of named primitives and of calls with explicit arguments
// share: an interpreter frame with an operand stack below it, compiled
// methods that carry a named-primitive literal, and a small export table of
// test functions (module "NamedCallTest") that count their calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vm/vltypes.h"

// A base interpreter frame without arguments (its method field and receiver
// hold nil) whose stack holds the operands of a primitive call, made as the
// engine makes them.
struct CallStack {
  static constexpr int Words = 96;
  static constexpr int FrameIndex = 92;     // the frame pointer's word
  static constexpr int ReceiverIndex = 86;  // the call's receiver; arguments lie below
  vlInt words[Words] = {};

  // Lays out operands (receiver first), makes the frame current and
  // argumentCount operands - 1. Answers the receiver slot's address.
  vlInt* lay(const std::vector<vlInt>& operands);
  // Calls fn directly (as the primitive table would); answers primFailCode.
  vlInt call(void (*fn)(void), const std::vector<vlInt>& operands);
  // The live stack: every word from the stack pointer up, the frame's too.
  std::vector<vlInt> snapshot() const;
  vlInt* receiverSlot() { return &words[ReceiverIndex]; }
  char* receiverSP() { return reinterpret_cast<char*>(&words[ReceiverIndex]); }
};

// A compiled method (class index 57, young) whose bytecodes start with
// callPrimitive `primitive`, with numLiterals literals: literal 1 is
// `literal`, the others nil.
vlInt methodWithLiteral(vlInt primitive, vlInt numArgs, vlInt literal, vlInt numLiterals = 3);
// A named-primitive literal {module, function, depth, index}; a null module
// name makes nil.
vlInt namedLiteral(const char* module, const char* function, vlInt depth, vlInt index);
// A String of the text.
vlInt stringOf(const std::string& text);

// The test module's functions, registered once per process.
void registerNamedCallTestModule();
extern const char* const NamedCallTestModule;
// Calls of each test function since the last reset.
extern int failsWithNoMemoryCalls;
// The collectors' counts (scavenges, full collections) at each of its calls.
extern std::vector<std::pair<vlInt, vlInt>> collectionsAtNoMemoryCalls;
extern int answersReceiverCalls;
void resetTestFunctionCounts();
