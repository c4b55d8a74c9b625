// The method verifier over a method's bytes: one linear decode that marks
// instruction starts and the method or block each lies in, then the jump
// targets against those marks.
#include "vm/exec/method_verifier.h"

#include <cstddef>
#include <vector>

#include "vm/exec/bytecode_decoding.h"

namespace {

using K = InstructionKind;

// The method itself (range 0) or a block body inside it.
struct CodeRange {
  vlInt start;
  vlInt end;
  vlInt tempBound;
  vlInt numArgs;
  vlInt numCopied;
};

MethodVerdict fails(const char* why, vlInt pc) { return MethodVerdict{why, pc, -1}; }

bool isPushNil(const DecodedInstruction& d, bool alternate) {
  return d.kind == K::Plain && d.bytecode == (alternate ? 79 : 115) && d.length == 1;
}

// Temporaries a block pushes before its first statement (nils, and a fresh
// temp vector): the compiler's way of declaring them.
vlInt leadingBlockTemps(const MethodBytes& m, vlInt start, vlInt end) {
  vlInt n = 0;
  for (vlInt pc = start; pc < end;) {
    DecodedInstruction d = decodeInstructionAt(m.bytes, pc, end, m.alternate);
    if (!(isPushNil(d, m.alternate) || (d.kind == K::PushNewArray && d.numCopied == 0))) break;
    n++;
    pc += d.length;
  }
  return n;
}

}  // namespace

MethodVerdict verifyMethodBytes(const MethodBytes& m, vlInt query, PCFacts* facts) {
  if (facts) *facts = PCFacts{false, false, -1, 0, false, 0, 0};
  const vlInt startPC = 4 * m.numLiterals + 4;
  const vlInt end = m.numBytes;
  if (end < startPC) return fails("its literals run past its end", -1);
  if (end == startPC) return fails("it has no bytecodes", -1);
  const vlInt frameSlots = m.largeFrame ? LargeFrameSlots : SmallFrameSlots;
  if (m.numTemps > frameSlots) return fails("its temporaries do not fit its context", -1);

  // Per byte: the code range of the instruction starting there (-1: none),
  // and the start of the instruction that covers it (-1: unreached).
  const std::size_t n = static_cast<std::size_t>(end - startPC);
  std::vector<int32_t> rangeOf(n, -1);
  std::vector<int32_t> ownerOf(n, -1);
  auto index = [&](vlInt pc) { return static_cast<std::size_t>(pc - startPC); };
  std::vector<CodeRange> ranges{{startPC, end, m.numTemps, 0, 0}};
  struct Work {
    vlInt pc;
    int32_t range;
  };
  std::vector<Work> work{{startPC, 0}};
  MethodVerdict verdict{nullptr, -1, -1};

  if (m.hasPrimitive) {
    DecodedInstruction d = decodeInstructionAt(m.bytes, startPC, end, m.alternate);
    if (d.kind != K::CallPrimitive) return fails("its header names a primitive its bytecodes do not call", startPC);
    // A failing primitive's code goes into the frame's top slot when a long
    // store follows: that slot must be a temporary of the method's own.
    if (startPC + d.length < end && m.bytes[startPC + d.length] == (m.alternate ? 245 : 129) && m.numTemps <= m.numArgs)
      return fails("its primitive's error code has no temporary to go to", startPC);
  }
  // Only the code that can run is decoded, along every path from the
  // method's start and from each block's; an instruction reached in two
  // code ranges, or overlapping another, is refused.
  while (!work.empty()) {
    const Work w = work.back();
    work.pop_back();
    const vlInt pc = w.pc;
    const int32_t r = w.range;
    const CodeRange range = ranges[static_cast<std::size_t>(r)];
    if (pc < range.start || pc >= range.end) return fails("a jump lands outside its code", pc);
    if (rangeOf[index(pc)] == r) continue;
    if (rangeOf[index(pc)] >= 0) return fails("an instruction is reached from two blocks", pc);
    if (ownerOf[index(pc)] >= 0) return fails("a jump lands inside an instruction", pc);
    DecodedInstruction d = decodeInstructionAt(m.bytes, pc, end, m.alternate);
    if (d.kind == K::Malformed) return fails("a bytecode is malformed or cut short", pc);
    if (pc + d.length > range.end) return fails("an instruction runs past the end of its code", pc);
    for (vlInt i = pc; i < pc + d.length; i++) {
      if (ownerOf[index(i)] >= 0) return fails("a jump lands inside an instruction", pc);
      ownerOf[index(i)] = static_cast<int32_t>(pc);
    }
    rangeOf[index(pc)] = r;
    switch (d.kind) {
      case K::CallPrimitive:
        if (pc != startPC || !m.hasPrimitive) return fails("a callPrimitive that is not the method's first bytecode", pc);
        break;
      case K::PushReceiverVariable:
      case K::StoreReceiverVariable:
        if (d.index > verdict.maxFieldIndex) verdict.maxFieldIndex = d.index;
        break;
      case K::PushTemporary:
      case K::StoreTemporary:
        if (d.index >= range.tempBound) return fails("a temporary index lies beyond its frame", pc);
        break;
      case K::RemoteTemporary:
      case K::RemoteInstVar:
        if (d.temp >= range.tempBound) return fails("a temporary index lies beyond its frame", pc);
        break;
      case K::PushLiteral:
      case K::PushLiteralVariable:
      case K::StoreLiteralVariable:
      case K::Send:
        if (d.index >= m.numLiterals) return fails("a literal index lies beyond its literals", pc);
        break;
      case K::SuperSend:
      case K::DirectedSuperSend:
        // The last literal names the class the lookup starts above.
        if (d.index >= m.numLiterals || m.numLiterals < 1) return fails("a literal index lies beyond its literals", pc);
        break;
      case K::PushFullClosure:
        if (d.index >= m.numLiterals) return fails("a literal index lies beyond its literals", pc);
        if (m.literalIsCompiledCode && !m.literalIsCompiledCode(m.method, d.index))
          return fails("a full closure's literal is no compiled block", pc);
        break;
      case K::Jump:
      case K::ConditionalJump:
        work.push_back(Work{d.target, r});
        break;
      case K::PushClosure: {
        const vlInt bodyStart = pc + d.length;
        const vlInt bodyEnd = bodyStart + d.target;
        // The code after the body must still lie in this range: the closure
        // bytecode continues there.
        if (d.target == 0 || bodyEnd >= range.end) return fails("a block body runs past the end of its code", pc);
        const vlInt temps = d.numArgs + d.numCopied + leadingBlockTemps(m, bodyStart, bodyEnd);
        if (temps > frameSlots) return fails("a block's temporaries do not fit its context", pc);
        ranges.push_back(CodeRange{bodyStart, bodyEnd, temps, d.numArgs, d.numCopied});
        work.push_back(Work{bodyStart, static_cast<int32_t>(ranges.size() - 1)});
        work.push_back(Work{bodyEnd, r});
        break;
      }
      case K::PushNewArray:
      case K::Plain:
      case K::Unknown:
      case K::Return:
      case K::Malformed:
        break;
    }
    if (d.kind == K::PushClosure || endsFlow(d)) continue;
    // Code may not run off the end of a block body or of the method.
    if (pc + d.length == range.end) return fails("its code runs off the end", pc);
    work.push_back(Work{pc + d.length, r});
  }
  if (facts && query >= startPC && query < end) {
    const int32_t r = rangeOf[index(query)];
    facts->instructionStart = r >= 0;
    if (r == 0) facts->frameTemps = m.numTemps;
    if (r > 0) {
      // A block's own temporaries exist once its first bytecodes pushed them.
      const CodeRange& block = ranges[static_cast<std::size_t>(r)];
      facts->inBlock = true;
      facts->blockStart = block.start;
      facts->frameTemps = block.numArgs + block.numCopied + leadingBlockTemps(m, block.start, query);
    }
    for (std::size_t i = 1; i < ranges.size(); i++) {
      if (ranges[i].start != query) continue;
      facts->startsBlock = true;
      facts->blockNumArgs = ranges[i].numArgs;
      facts->blockNumCopied = ranges[i].numCopied;
    }
  }
  return verdict;
}

vlInt fullClosureCopiedCountIn(const MethodBytes& m, vlInt literalIndex) {
  vlInt found = -1;
  for (vlInt pc = 4 * m.numLiterals + 4; pc < m.numBytes;) {
    DecodedInstruction d = decodeInstructionAt(m.bytes, pc, m.numBytes, m.alternate);
    if (d.length <= 0) break;
    if (d.kind == K::PushFullClosure && d.index == literalIndex) {
      if (found >= 0 && found != d.numCopied) return -2;
      found = d.numCopied;
    }
    pc += d.length;
  }
  return found;
}
