// Frame layouts on stack pages: interpreter frames and machine-code frames,
// read and written through the inline accessors below. Page bookkeeping lives
// in stack_pages.h; contexts married to frames in contexts.h.
//
// Both layouts share the words at and above the frame pointer FP (n = number
// of arguments; offsets in bytes; stacks grow towards lower addresses):
//
//   FP + 8 + 4n   receiver as pushed by the sender (the closure for a block)
//   FP + 8 ...    arguments, the last one at FP + 8
//   FP + 4        return address: the caller's saved instruction pointer, or a
//                 machine-code return address
//   FP + 0        caller's frame pointer; 0 in a page's base frame
//   FP - 4        method field
//   FP - 8        context slot: the married context when the frame has one
//
// Below that they differ:
//
//   interpreter frame                     machine-code frame
//   FP - 12  flags word                   receiver
//   FP - 16  saved instruction pointer    first temporary, then the stack
//   FP - 20  receiver
//   FP - 24  first temporary beyond the arguments, then the value stack
//
// A frame is a machine-code frame exactly when its method field lies below the
// heap base: it then holds the address of a machine-code method record (or of
// a block header inside one) with bit 0 = has context and bit 1 = is a block
// activation. An interpreter frame's method field is the CompiledMethod and
// its flags word carries, from byte 0 up: the backward-jump counter (1 at
// activation, always odd), the argument count, has-context (0/1) and
// is-block-activation (0/1).
#pragma once

#include "jit/jexit.h"
#include "vm/layout/frame_words.h"
#include "vm/vltypes.h"
#include "vm/vlassert.h"


// A machine-code method record (JexMethod) and a block header inside one keep
// the argument count, the flags byte and the stack-check word at the same
// offsets (vm/layout/code_entry.h), so frames read either through the method
// record's fields. A block header's first 16-bit word is the distance back to
// its home record.

inline vlInt& frameWordAt(char* fp, int offset) { return *reinterpret_cast<vlInt*>(fp + offset); }
inline vlInt frameWord(const char* fp, int offset) { return *reinterpret_cast<const vlInt*>(fp + offset); }

// Words common to both layouts.
inline char* frameCallerFP(const char* fp) { return *reinterpret_cast<char* const*>(fp + FrameSavedFPOffset); }
inline void frameCallerFPput(char* fp, char* callerFP) { *reinterpret_cast<char**>(fp + FrameSavedFPOffset) = callerFP; }
inline bool isBaseFrame(const char* fp) { return frameCallerFP(fp) == nullptr; }
inline uvlInt frameReturnAddress(const char* fp) { return static_cast<uvlInt>(frameWord(fp, FrameReturnAddressOffset)); }
inline void frameReturnAddressput(char* fp, uvlInt pc) { frameWordAt(fp, FrameReturnAddressOffset) = static_cast<vlInt>(pc); }
inline vlInt frameMethodField(const char* fp) { return frameWord(fp, FrameMethodOffset); }
inline void frameMethodFieldput(char* fp, vlInt value) { frameWordAt(fp, FrameMethodOffset) = value; }
inline vlInt frameContext(const char* fp) { return frameWord(fp, FrameContextOffset); }
inline void frameContextput(char* fp, vlInt context) { frameWordAt(fp, FrameContextOffset) = context; }

// Machine code or interpreter is told by address alone (isMachineCodeAddress,
// vm/layout/frame_words.h).
inline bool isMachineCodeFrame(const char* fp) { return isMachineCodeAddress(static_cast<uvlInt>(frameMethodField(fp))); }

// Machine-code records.
inline const JexMethod* jexRecord(uvlInt record) { return reinterpret_cast<const JexMethod*>(static_cast<uvlIntptr_t>(record)); }
inline uvlInt jexRecordNumArgs(uvlInt record) { return jexRecord(record)->numArgs; }
inline uvlInt jexRecordEntryType(uvlInt record) { return entryType(jexRecord(record)); }
inline bool jexRecordIsFullBlock(uvlInt record) { return entryIsFullBlock(jexRecord(record)); }
inline uvlInt jexRecordStackCheckOffset(uvlInt record) { return entryStackCheckOffset(jexRecord(record)); }
inline vlInt jexMethodObject(uvlInt jexMethod) { return jexRecord(jexMethod)->methodObject; }
inline uvlInt jexBlockHome(uvlInt blockHeader) {
  vlAssert(entryType(blockHeaderAtAddress(blockHeader)) == EntryBlock);
  return blockHeader - blockHeaderAtAddress(blockHeader)->homeOffset;
}

// Machine-code frames.
inline uvlInt mframeMethodAddress(const char* fp) { return static_cast<uvlInt>(frameMethodField(fp)) & ~static_cast<uvlInt>(MFMethodFlagsMask); }
inline bool mframeHasContext(const char* fp) { return (frameMethodField(fp) & MFMethodFlagHasContext) != 0; }
inline bool mframeIsBlockActivation(const char* fp) { return (frameMethodField(fp) & MFMethodFlagIsBlock) != 0; }
inline vlInt mframeNumArgs(const char* fp) {
  vlAssert(isMachineCodeFrame(fp));
  return static_cast<vlInt>(jexRecordNumArgs(mframeMethodAddress(fp)));
}
// The method record a machine-code frame belongs to: its own record, unless it
// runs a block inside a method, whose header points back to the home record.
inline uvlInt mframeHomeMethod(const char* fp) {
  vlAssert(isMachineCodeFrame(fp));
  uvlInt record = mframeMethodAddress(fp);
  if (!mframeIsBlockActivation(fp) || jexRecordIsFullBlock(record)) return record;
  return jexBlockHome(record);
}

// Interpreter frames.
inline vlInt iframeFlags(const char* fp) {
  vlAssert(!isMachineCodeFrame(fp));
  return frameWord(fp, IFrameFlagsOffset);
}
inline void iframeFlagsput(char* fp, vlInt flags) { frameWordAt(fp, IFrameFlagsOffset) = flags; }
inline vlInt iframeNumArgs(const char* fp) {
  vlAssert(!isMachineCodeFrame(fp));
  return reinterpret_cast<const uint8_t*>(fp + IFrameFlagsOffset)[1];
}
inline bool iframeHasContext(const char* fp) { return reinterpret_cast<const uint8_t*>(fp + IFrameFlagsOffset)[2] != 0; }
inline void iframeHasContextput(char* fp, bool has) { reinterpret_cast<uint8_t*>(fp + IFrameFlagsOffset)[2] = has ? 1 : 0; }
inline bool iframeIsBlockActivation(const char* fp) { return reinterpret_cast<const uint8_t*>(fp + IFrameFlagsOffset)[3] != 0; }
inline uvlInt iframeSavedIP(const char* fp) {
  vlAssert(!isMachineCodeFrame(fp));
  return static_cast<uvlInt>(frameWord(fp, IFrameSavedIPOffset));
}
inline void iframeSavedIPput(char* fp, uvlInt ip) { frameWordAt(fp, IFrameSavedIPOffset) = static_cast<vlInt>(ip); }
inline vlInt iframeMethod(const char* fp) { return frameMethodField(fp); }

// Either layout.
inline vlInt frameNumArgs(const char* fp) { return isMachineCodeFrame(fp) ? mframeNumArgs(fp) : iframeNumArgs(fp); }
inline bool frameHasContext(const char* fp) { return isMachineCodeFrame(fp) ? mframeHasContext(fp) : iframeHasContext(fp); }
inline bool frameIsBlockActivation(const char* fp) {
  return isMachineCodeFrame(fp) ? mframeIsBlockActivation(fp) : iframeIsBlockActivation(fp);
}
// The method object a frame runs: an interpreter frame's method field, or the
// CompiledMethod (or compiled block) of a machine-code frame's home record.
inline vlInt frameMethodObject(const char* fp) {
  return isMachineCodeFrame(fp) ? jexMethodObject(mframeHomeMethod(fp)) : iframeMethod(fp);
}
inline int frameReceiverOffset(const char* fp) { return isMachineCodeFrame(fp) ? MFrameReceiverOffset : IFrameReceiverOffset; }
inline int frameFirstTempOffset(const char* fp) { return isMachineCodeFrame(fp) ? MFrameFirstTempOffset : IFrameFirstTempOffset; }
inline vlInt frameReceiver(const char* fp) { return frameWord(fp, frameReceiverOffset(fp)); }
// Offset from FP of the receiver (or closure) the sender pushed: 4n + 8.
inline vlInt frameStackedReceiverOffsetNumArgs(vlInt numArgs) { return frameStackedReceiverOffsetFor(numArgs); }
inline vlInt frameStackedReceiverOffset(const char* fp) { return frameStackedReceiverOffsetNumArgs(frameNumArgs(fp)); }
inline vlInt frameStackedReceiver(const char* fp) { return frameWord(fp, frameStackedReceiverOffset(fp)); }
// Address of temporary i (0-based, arguments first) of a frame with n arguments.
inline char* frameTemporaryAddress(char* fp, vlInt index, vlInt numArgs) {
  if (index < numArgs) return fp + frameArgumentOffset(numArgs, index);
  return fp + frameFirstTempOffset(fp) - 4 * (index - numArgs);
}
inline vlInt frameTemporary(char* fp, vlInt index) { return *reinterpret_cast<vlInt*>(frameTemporaryAddress(fp, index, frameNumArgs(fp))); }
inline void frameTemporaryput(char* fp, vlInt index, vlInt value) {
  *reinterpret_cast<vlInt*>(frameTemporaryAddress(fp, index, frameNumArgs(fp))) = value;
}
// Sets the has-context flag of either layout.
inline void frameMarkHasContext(char* fp) {
  if (isMachineCodeFrame(fp)) {
    frameMethodFieldput(fp, frameMethodField(fp) | MFMethodFlagHasContext);
  } else {
    iframeHasContextput(fp, true);
  }
}
