// Compiled methods and compiled blocks: the header bit layout, the three byte
// position conventions, the primitive number in the leading callPrimitive,
// quick primitives and the two block-closure layouts.
//
// A method object is slot 0 (the header SmallInteger, or while it has machine
// code the address of its JexMethod, whose header field then holds it), the L
// literals in slots 1..L, then the bytecodes from byte 4L + 4 counted from the
// start of slot 0. The last literal is the method-class association.
//
// Byte positions, never mixed:
//   start pc        4L + 4, 0-based from slot 0 (pcs exchanged with the JIT)
//   context pc      1-based from slot 0 (context pc slots, closure start pcs)
//   instructionPointer  the address of the byte before the next bytecode;
//                   context pc = instructionPointer - method address - 6
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

// Header fields (value bits; tagged-word masks where code tests the raw word).
constexpr vlInt MethodHeaderLiteralCountMask = 0x7FFF;   // value bits 0-14
constexpr vlInt MethodHeaderHasPrimitiveBit = 0x20000;   // tagged word: value bit 16
constexpr vlInt MethodHeaderLargeFrameBit = 0x40000;     // tagged word: value bit 17
constexpr int MethodHeaderTempCountShift = 18;
constexpr vlInt MethodHeaderTempCountMask = 0x3F;
constexpr int MethodHeaderArgCountShift = 24;
constexpr vlInt MethodHeaderArgCountMask = 0xF;
constexpr vlInt MethodHeaderFlaggedInterpretedBits = 0x40000001;  // value bit 29, tag kept

// The two bytecode sets: the offset the dispatch adds to every bytecode.
constexpr vlInt PrimaryBytecodeSetOffset = 0;
constexpr vlInt AlternateBytecodeSetOffset = 256;

constexpr vlInt PrimaryCallPrimitiveBytecode = 139;
constexpr vlInt AlternateCallPrimitiveBytecode = 248;
constexpr vlInt PrimaryLongStoreTempBytecode = 129;
constexpr vlInt AlternateLongStoreTempBytecode = 245;

// Block closure (class index 37) and full block closure (class index 38).
constexpr vlInt ClosureOuterContextIndex = 0;
constexpr vlInt ClosureStartPCIndex = 1;          // old-style closures: a context pc
constexpr vlInt ClosureCompiledBlockIndex = 1;    // full closures: the compiled block
constexpr vlInt ClosureNumArgsIndex = 2;
constexpr vlInt ClosureFirstCopiedValueIndex = 3;
constexpr vlInt FullClosureReceiverIndex = 3;
constexpr vlInt FullClosureFirstCopiedValueIndex = 4;

// Associations, method dictionaries and classes as the lookup reads them.
constexpr vlInt ValueIndex = 1;
constexpr vlInt SuperclassIndex = 0;
constexpr vlInt MethodDictionaryIndex = 1;
constexpr vlInt MethodArrayIndex = 1;
constexpr vlInt SelectorStart = 2;

// Message (class index 35).
constexpr vlInt MessageSelectorIndex = 0;
constexpr vlInt MessageArgumentsIndex = 1;
constexpr vlInt MessageLookupClassIndex = 2;
constexpr vlInt MessageSlots = 3;

extern "C" {

// The header: slot 0 when it is a SmallInteger, else the field of the JexMethod
// that slot 0 points to.
inline vlInt methodHeaderOf(vlInt theMethod) { return methodHeaderOfMaybeJexed(theMethod); }
inline bool methodHasMachineCode(vlInt theMethod) { return !isIntegerObject(fetchPointerofObject(0, theMethod)); }

inline vlInt literalCountOfMethodHeader(vlInt header) { return integerValueOf(header) & MethodHeaderLiteralCountMask; }
inline vlInt literalCountOf(vlInt theMethod) { return literalCountOfMethodHeader(methodHeaderOf(theMethod)); }
inline vlInt startPCOfMethodHeader(vlInt header) { return 4 * literalCountOfMethodHeader(header) + 4; }
inline vlInt startPCOfMethod(vlInt theMethod) { return startPCOfMethodHeader(methodHeaderOf(theMethod)); }
inline vlInt argumentCountOfMethodHeader(vlInt header) {
  return (integerValueOf(header) >> MethodHeaderArgCountShift) & MethodHeaderArgCountMask;
}
inline vlInt argumentCountOf(vlInt theMethod) { return argumentCountOfMethodHeader(methodHeaderOf(theMethod)); }
inline vlInt temporaryCountOfMethodHeader(vlInt header) {
  return (integerValueOf(header) >> MethodHeaderTempCountShift) & MethodHeaderTempCountMask;
}
inline vlInt tempCountOf(vlInt theMethod) { return temporaryCountOfMethodHeader(methodHeaderOf(theMethod)); }
inline vlInt methodNeedsLargeContext(vlInt theMethod) {
  return (methodHeaderOf(theMethod) & MethodHeaderLargeFrameBit) ? 1 : 0;
}
inline bool methodHeaderHasPrimitive(vlInt header) { return (header & MethodHeaderHasPrimitiveBit) != 0; }
inline vlInt headerIndicatesAlternateBytecodeSet(vlInt header) { return header < 0 ? 1 : 0; }
inline vlInt methodUsesAlternateBytecodeSet(vlInt theMethod) {
  return headerIndicatesAlternateBytecodeSet(methodHeaderOf(theMethod));
}
inline vlInt bytecodeSetOffsetForHeader(vlInt header) {
  return header < 0 ? AlternateBytecodeSetOffset : PrimaryBytecodeSetOffset;
}
inline vlInt longStoreBytecodeForHeader(vlInt header) {
  return header < 0 ? AlternateLongStoreTempBytecode : PrimaryLongStoreTempBytecode;
}
inline vlInt sizeOfCallPrimitiveBytecode(vlInt /*header*/) { return 3; }
inline vlInt sizeOfLongStoreTempBytecode(vlInt /*header*/) { return 2; }

// The 16-bit operand of the leading callPrimitive, low byte first; 0 without
// the primitive bit whatever the first bytecode is.
inline vlInt primitiveIndexOfMethodheader(vlInt theMethod, vlInt header) {
  if (!methodHeaderHasPrimitive(header)) return 0;
  vlInt pc = startPCOfMethodHeader(header);
  return fetchByteofObject(pc + 1, theMethod) + (fetchByteofObject(pc + 2, theMethod) << 8);
}
inline vlInt literalofMethod(vlInt index, vlInt theMethod) { return fetchPointerofObject(index + 1, theMethod); }
inline vlInt canContextSwitchIfActivatingheader(vlInt theMethod, vlInt header) {
  return primitiveIndexOfMethodheader(theMethod, header) == 198 ? 0 : 1;
}

// instructionPointer one byte before the first bytecode of a fresh activation:
// past the callPrimitive when the method has one.
inline uvlInt initialInstructionPointerFor(vlInt theMethod, vlInt header) {
  return static_cast<uvlInt>(theMethod) + BaseHeaderSize + 4 * literalCountOfMethodHeader(header) + 4 - 1 +
         (methodHeaderHasPrimitive(header) ? 3 : 0);
}

inline vlInt argumentCountOfClosure(vlInt closure) {
  return integerValueOf(fetchPointerofObject(ClosureNumArgsIndex, closure));
}
inline vlInt copiedValueCountOfClosure(vlInt closure) { return numSlotsOf(closure) - ClosureFirstCopiedValueIndex; }

// For a clean-block literal of theMethod (a format-3 object of more than two
// slots whose outer context is a method context of theMethod), the block's
// start pc; else 0.
vlInt startPCOrNilOfLiteralin(vlInt literal, vlInt theMethod);

// The nearest method activation (never a block activation) on the sender chain
// from startContext whose method carries primitive number primIndex; 0 when
// stopContext comes first; nil when the chain ends. primIndex 0 or -1 only
// asks whether stopContext is reached. Marries frames on demand.
vlInt findMethodWithPrimitiveFromContextUpToContext(vlInt primIndex, vlInt startContext, vlInt stopContext);

}  // extern "C"
