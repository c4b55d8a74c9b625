// Verdicts of the method verifier on heap objects: methods, closures over
// them and the pcs contexts resume at, remembered by address and header.
#include "vm/exec/method_verdicts.h"

#include <cstring>

#include "platform/host/messages.h"
#include "vm/gc/become.h"  // followMaybeForwarded
#include "vm/exec/method_header.h"
#include "vm/exec/method_verifier.h"
#include "vm/memory/object_format.h"

namespace {

// Decides whether heap methods, closures and contexts may run by handing their bytes to the
// verifier and remembering the answers in two direct-mapped tables, one by method and one by
// method and pc. Closure and context checks ask for the method's verdict first, then compare the
// object's own slots with what the verifier found at a pc or in the outer code. A table hit needs
// the same address and header, so a change to literals or bytecodes alone goes unnoticed until the
// method's verdicts are forgotten.
constexpr vlInt CopiedCountUnknown = -3;

struct MethodEntry {
  vlInt method;
  vlInt header;
  const char* error;
  // Starts at CopiedCountUnknown (-3), which differs from the search results -1 (none found) and
  // -2 (disagreement), so those can be stored as answers too.
  vlInt creatorCopied;  // a compiled block's copied values, once asked for
};
struct PCEntry {
  vlInt method;
  vlInt header;
  vlInt pc;
  PCFacts facts;
};
constexpr uvlInt MethodEntries = 1024;
constexpr uvlInt PCEntries = 512;
MethodEntry methodEntries[MethodEntries];
PCEntry pcEntries[PCEntries];

// Methods 8192 bytes apart share a slot: 0x10000 and 0x12000 both map to entry 0, and the later
// one replaces the earlier.
MethodEntry& methodEntryFor(vlInt m) { return methodEntries[(static_cast<uvlInt>(m) >> 3) % MethodEntries]; }
// The pc is mixed in so that several pcs of one method spread over the table.
PCEntry& pcEntryFor(vlInt m, vlInt pc) {
  return pcEntries[((static_cast<uvlInt>(m) >> 3) ^ (static_cast<uvlInt>(pc) * 0x9E3779B1u)) % PCEntries];
}

// Callback for the verifier, which knows the method just as an opaque pointer. Slot 0 is the
// header, so literal index i is in slot i + 1.
bool literalIsCompiledCode(const void* method, vlInt index) {
  vlInt m = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(method));
  return isOopCompiledMethod(followMaybeForwarded(fetchPointerofObject(index + 1, m)));
}

// The result points into the heap object instead of copying it, so it must be used up before the
// method can move.
MethodBytes bytesOf(vlInt m) {
  const vlInt header = methodHeaderOf(m);
  MethodBytes b{};
  b.bytes = reinterpret_cast<const uint8_t*>(static_cast<uvlIntptr_t>(firstFixedField(m)));
  b.numBytes = numBytesOf(m);
  b.numLiterals = literalCountOfMethodHeader(header);
  b.numTemps = temporaryCountOfMethodHeader(header);
  b.numArgs = argumentCountOfMethodHeader(header);
  b.hasPrimitive = methodHeaderHasPrimitive(header);
  b.largeFrame = (header & MethodHeaderLargeFrameBit) != 0;
  b.alternate = header < 0;
  b.literalIsCompiledCode = literalIsCompiledCode;
  b.method = reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(m));
  return b;
}

MethodEntry& verdictFor(vlInt m) {
  const vlInt header = methodHeaderOf(m);
  MethodEntry& e = methodEntryFor(m);
  if (e.method == m && e.header == header) return e;
  // The literal, temporary and argument counts are all decoded from the header, so a header that
  // is no SmallInteger is refused before any byte is read.
  const char* error = isIntegerObject(header) ? verifyMethodBytes(bytesOf(m), -1, nullptr).error
                                              : "its header is no SmallInteger";
  if (error) vlWarnPrintf("a method is refused by the VM: %s\n", error);
  e = MethodEntry{m, header, error, CopiedCountUnknown};
  return e;
}

// Takes a 0-based pc, one less than a context pc. The verifier's verdict is dropped here; if it
// fails, the facts keep their defaults, with instructionStart and startsBlock false. The reference
// points into the table, so read it before another call can refill the slot.
const PCFacts& factsAt(vlInt m, vlInt pc) {
  const vlInt header = methodHeaderOf(m);
  PCEntry& e = pcEntryFor(m, pc);
  if (e.method != m || e.header != header || e.pc != pc) {
    e = PCEntry{m, header, pc, {}};
    verifyMethodBytes(bytesOf(m), pc, &e.facts);
  }
  return e.facts;
}

// The copied values the full-closure bytecodes of the block's outer code
// give it, -1 when none is found there, -2 when they disagree.
vlInt creatorCopiedCountOf(vlInt block) {
  const vlInt literals = literalCountOf(block);
  if (literals < 1) return -1;
  // Literal L is in slot L, so this reads the block's last literal, which leads to its outer code.
  vlInt outer = followMaybeForwarded(fetchPointerofObject(literals, block));
  if (!isOopCompiledMethod(outer) || !methodCanRun(outer)) return -1;
  const vlInt outerLiterals = literalCountOf(outer);
  for (vlInt i = 0; i < outerLiterals; i++) {
    if (followMaybeForwarded(fetchPointerofObject(i + 1, outer)) == block) return fullClosureCopiedCountIn(bytesOf(outer), i);
  }
  return -1;
}

}  // namespace

extern "C" {

const char* whyMethodCannotRun(vlInt theMethod) { return verdictFor(theMethod).error; }

vlInt copiedValueCountOfFullBlock(vlInt compiledBlock) {
  MethodEntry& e = verdictFor(compiledBlock);
  if (e.error) return -1;
  if (e.creatorCopied == CopiedCountUnknown) e.creatorCopied = creatorCopiedCountOf(compiledBlock);
  return e.creatorCopied < 0 ? -1 : e.creatorCopied;
}

const char* whyClosureCannotRun(vlInt closure, vlInt blockMethod, bool fullBlock) {
  MethodEntry& e = verdictFor(blockMethod);
  if (e.error) return e.error;
  // Left tagged and compared with tagged counts, so a slot holding something other than a
  // SmallInteger simply fails to match.
  const vlInt numArgs = fetchPointerofObject(ClosureNumArgsIndex, closure);
  if (fullBlock) {
    if (fetchPointerofObject(ClosureCompiledBlockIndex, closure) != blockMethod) return "it runs another block";
    if (numArgs != integerObjectOf(argumentCountOf(blockMethod))) return "its argument count is not its block's";
    if (e.creatorCopied == CopiedCountUnknown) e.creatorCopied = creatorCopiedCountOf(blockMethod);
    if (e.creatorCopied < 0) return "no full-closure bytecode of its outer code makes its block";
    // Four fixed slots precede the copied values here, three in the old-style closure below: two
    // copied values mean 6 slots or 5.
    if (numSlotsOf(closure) - FullClosureFirstCopiedValueIndex != e.creatorCopied)
      return "it does not hold the copied values its block reads";
    return nullptr;
  }
  const vlInt startPC = fetchPointerofObject(ClosureStartPCIndex, closure);
  if (!isIntegerObject(startPC)) return "its start pc is no SmallInteger";
  // With two literals the bytecodes start at byte 4 * 2 + 4 = 12, which a closure stores as start
  // pc 13.
  const PCFacts& f = factsAt(blockMethod, integerValueOf(startPC) - 1);
  if (!f.startsBlock) return "its start pc begins no block of its method";
  if (numArgs != integerObjectOf(f.blockNumArgs)) return "its argument count is not its block's";
  if (numSlotsOf(closure) - ClosureFirstCopiedValueIndex != f.blockNumCopied)
    return "it does not hold the copied values its block reads";
  return nullptr;
}

const char* whyContextPCCannotRun(vlInt methodObj, vlInt closureOrNil, vlInt pc) {
  if (const char* error = whyMethodCannotRun(methodObj)) return error;
  const PCFacts& f = factsAt(methodObj, pc - 1);
  if (!f.instructionStart) return "its pc lies inside an instruction or outside its method's bytecodes";
  // Slot 1 tells the layouts apart: a SmallInteger start pc means a block inside methodObj, while
  // a full closure has its compiled block there.
  const bool blockInMethod = closureOrNil != nilObj && isIntegerObject(fetchPointerofObject(ClosureStartPCIndex, closureOrNil));
  if (!blockInMethod) {
    if (f.inBlock) return "its pc lies in a block of its method";
    if (closureOrNil != nilObj && classIndexOf(closureOrNil) == FullBlockClosureClassIndex)
      return whyClosureCannotRun(closureOrNil, methodObj, true);
    return nullptr;
  }
  // blockStart names the innermost block around the pc, so a pc in a block nested inside the
  // closure's own is refused as well.
  if (!f.inBlock || f.blockStart != integerValueOf(fetchPointerofObject(ClosureStartPCIndex, closureOrNil)) - 1)
    return "its pc lies outside its closure's block";
  return whyClosureCannotRun(closureOrNil, methodObj, false);
}

vlInt frameTemporariesAtContextPC(vlInt methodObj, vlInt pc) { return factsAt(methodObj, pc - 1).frameTemps; }

void forgetMethodVerdicts(void) {
  std::memset(methodEntries, 0, sizeof methodEntries);
  std::memset(pcEntries, 0, sizeof pcEntries);
}

void forgetVerdictsOf(vlInt theMethod) {
  // The slot may belong to a colliding method; clearing it anyway costs that method one more
  // check.
  methodEntryFor(theMethod) = MethodEntry{};
  // The slot depends on the pc too, so the method's entries can be anywhere and the whole table is
  // scanned.
  for (PCEntry& e : pcEntries)
    if (e.method == theMethod) e = PCEntry{};
}

}  // extern "C"
