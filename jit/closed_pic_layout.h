// Where the parts of a closed PIC lie, as offsets from its entry's start
// (the layout is drawn at the top of send_linking.cpp). The PIC creators and
// the compaction, which prunes cases and relocates a moved PIC's jumps, both
// read it from here.
#pragma once

#include "jit/jexit.h"

// Bytes of the code that computes the receiver's inline-cache tag.
constexpr vlInt TagCodeSize = 19;
// Bytes of one slot case: mov ebx,operand; cmp eax,tag; je target.
constexpr vlInt CPICCaseSize = 16;

// Words inside a slot case, as offsets from the slot's end: the operand of
// its mov, the tag its cmp compares with, its jump's displacement.
constexpr vlInt CPICSlotOperandOffset = -15;
constexpr vlInt CPICSlotOperandEndOffset = -11;
constexpr vlInt CPICSlotTagOffset = -10;
constexpr vlInt CPICSlotJumpOffset = -4;
static_assert(CPICSlotOperandEndOffset == CPICSlotOperandOffset + 4);
// Case 0 (mov ebx,operand; jmp target) ends at firstCaseOffset; its operand
// word ends 5 bytes before.
constexpr vlInt CPICCaseZeroOperandEndOffset = -5;
// The PIC's own address, the operand of the miss code's mov, one byte after
// the end of slot 5.
constexpr vlInt CPICSelfOperandAfterSlots = 1;

// End of case 0's jump (the first case, whose tag lives in the send sites).
inline vlInt firstCaseOffset() { return jmEntryOffset + TagCodeSize + 4 + 10; }
// End of slot k (1-5); its jump's displacement ends there too.
inline vlInt slotEnd(vlInt k) { return firstCaseOffset() + CPICCaseSize * k; }
// End of the miss code (mov ecx,pic; jmp picMiss[n]).
inline vlInt endOfCodeOffset() { return slotEnd(5) + 10; }
inline vlInt selfOperandOffset() { return slotEnd(5) + CPICSelfOperandAfterSlots; }
inline vlInt closedPICBytes() { return (endOfCodeOffset() + 7) & ~7; }
inline vlInt mnuAbortOffset() { return missOffset - 7; }
inline vlInt interpretAbortOffset() { return missOffset - 5; }
// The byte of the short jump after the case-0 test, and the offset its
// displacement counts from.
inline vlInt caseZeroShortJumpByte() { return firstCaseOffset() - 11; }
inline vlInt caseZeroShortJumpBase() { return firstCaseOffset() - 10; }
