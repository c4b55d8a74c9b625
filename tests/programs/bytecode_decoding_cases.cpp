// Writes the Smalltalk program that checks the interpreter's decoding of
// every byte of both bytecode sets against their description
// (vm/bytecode_sets.h): for each byte a method is made at run time holding
// that instruction between bytes that have no meaning, and the pc at which
// the interpreter next meets one of them (it sends #unusedBytecode to the
// context, whose pc says where) must be where the description says the
// instruction continues: after its operands, at a jump's target, past an
// inline block's body. Returns must return; an unassigned byte must stop on
// itself. A crafted method the VM's verifier refuses (a callPrimitive that is
// not its method's first, a prefix its bytecode does not read, a full closure
// of something not a block) is never run: the send must then answer the
// refusal (cannotInterpret:), which is what the check expects for it.
//
//   bytecode_decoding_cases > program.st
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vm/bytecode_sets.h"
#include "vm/exec/method_verifier.h"

namespace {

// The crafted method: one argument (a four-slot Array, the temp vector of the
// remote-temp bytecodes), 16 temporaries, 33 literals (the 32 the short forms
// may name and the method-class association last, each a four-slot Array
// whose slot 1, the value, is the class Probe). Its receiver is a Probe: 16
// inst vars, and every message it does not understand answers nil.
constexpr int NumLiterals = 33;
constexpr int PadSize = 1023;   // meaningless bytes a backward jump may land in
constexpr int TailSize = 1100;  // and a forward jump or a block's body
constexpr int FirstBytePc = 4 * NumLiterals + 4 + 1;  // the context pc of byte 0

uint8_t unassigned(bool alternate) { return alternate ? 84 : 126; }

// The jump over the pad: 1023 forward.
std::vector<uint8_t> entryJump(bool alternate) {
  return alternate ? std::vector<uint8_t>{225, 3, 237, 255} : std::vector<uint8_t>{167, 255};
}

struct Case {
  bool alternate;
  std::vector<uint8_t> core;  // four pushes, the prefixes, the instruction
  int expectedPc;             // 0: the method returns, -2: the VM refuses it
  std::string what;
  const char* refusal = nullptr;  // why the VM refuses it: its note on standard output
};

// The instruction `index` after the prefixes, with the given operand bytes;
// top is what the last of the four pushes pushes (0 false, 1 true, else the
// receiver).
Case makeCase(int index, const std::vector<uint8_t>& prefixes, std::vector<uint8_t> operands, int top) {
  using K = BytecodeKind;
  const bool alternate = index >= AlternateSetBase;
  const BytecodeInfo& info = bytecodeInfo(index);
  operands.resize(info.numBytes - 1u, 0);
  Case c{alternate, {}, 0, ""};
  const uint8_t receiver = alternate ? 76 : 112;
  const uint8_t last = top == 1 ? (alternate ? 77 : 113) : top == 0 ? (alternate ? 78 : 114) : receiver;
  c.core = {receiver, receiver, receiver, last};
  const int instructionStart = static_cast<int>(entryJump(alternate).size()) + PadSize + 4;
  c.core.insert(c.core.end(), prefixes.begin(), prefixes.end());
  c.core.push_back(static_cast<uint8_t>(index & 255));
  c.core.insert(c.core.end(), operands.begin(), operands.end());

  std::vector<uint8_t> instruction(c.core.begin() + 4, c.core.end());
  instruction.push_back(unassigned(alternate));
  const DecodedBytecode d = decodeBytecodeAt(instruction.data(), static_cast<vlInt>(instruction.size()), 0,
                                             alternate ? AlternateSetBase : PrimarySetBase);
  const BytecodeOperands o = operandsOf(d);
  const int end = instructionStart + d.length;
  int next = end;
  switch (o.kind) {
    case K::MethodReturn:
    case K::BlockReturn:
      next = -1;
      break;
    case K::Unknown:
    case K::Trap:
    case K::JumpIfNotInstanceOf:
    case K::CallPrimitive:
      next = instructionStart + d.opcodePC;
      break;
    case K::Jump:
    case K::PushClosure:
      next = end + o.distance;
      break;
    case K::JumpIfTrue:
      next = top == 1 ? end + o.distance : end;
      break;
    case K::JumpIfFalse:
      next = top == 0 ? end + o.distance : end;
      break;
    default:
      break;
  }
  const int total = instructionStart + static_cast<int>(c.core.size()) - 4 + TailSize;
  const bool lands = o.kind == K::Jump || o.kind == K::JumpIfTrue || o.kind == K::JumpIfFalse || o.kind == K::PushClosure;
  const int coreStart = instructionStart - 4, coreEnd = coreStart + static_cast<int>(c.core.size());
  if (lands && (next < static_cast<int>(entryJump(alternate).size()) || (next >= coreStart && next < coreEnd) || next >= total)) {
    std::fprintf(stderr, "case %d lands outside the meaningless bytes (%d)\n", index, next);
    std::exit(2);
  }
  c.expectedPc = next < 0 ? 0 : FirstBytePc + next;
  c.what = std::string(alternate ? "alternate " : "primary ") + std::to_string(index & 255);
  if (!prefixes.empty()) c.what += " after " + std::to_string(prefixes.size() / 2) + " prefixes";
  if (top == 0 || top == 1) c.what += top ? " on true" : " on false";
  return c;
}

// Whether the VM refuses the crafted method of a case: the method's bytes as
// Tests class>>run:alternate: lays them out, from the header on.
// The reason the VM's verifier refuses the crafted method of a case, or null.
const char* verifierRefusal(const Case& c) {
  std::vector<uint8_t> bytes(4 + 4 * NumLiterals, 0);
  std::vector<uint8_t> entry = entryJump(c.alternate);
  std::vector<uint8_t> code(entry.size() + PadSize + c.core.size() + TailSize, unassigned(c.alternate));
  std::copy(entry.begin(), entry.end(), code.begin());
  std::copy(c.core.begin(), c.core.end(), code.begin() + static_cast<long>(entry.size() + PadSize));
  bytes.insert(bytes.end(), code.begin(), code.end());
  MethodBytes m{bytes.data(), static_cast<vlInt>(bytes.size()), NumLiterals, 16, 1, false, true, c.alternate,
                [](const void*, vlInt) { return false; }, nullptr};
  return verifyMethodBytes(m, -1, nullptr).error;
}

std::vector<Case> cases() {
  using K = BytecodeKind;
  std::vector<Case> all;
  for (int index = 0; index < NumBytecodes; index++) {
    const bool alternate = index >= AlternateSetBase;
    const BytecodeKind kind = bytecodeInfo(index).kind;
    std::vector<uint8_t> operands;
    // An inline block of five bytes (its body is skipped).
    if (kind == K::PushClosure) operands = alternate ? std::vector<uint8_t>{0, 5} : std::vector<uint8_t>{0, 0, 5};
    // A long jump of the primary set that goes back: as short a distance as
    // lands in the pad.
    if (kind == K::Jump || kind == K::JumpIfTrue || kind == K::JumpIfFalse) {
      for (int top : {0, 1}) {
        if (kind == K::Jump && top == 1) continue;
        all.push_back(makeCase(index, {}, operands, kind == K::Jump ? -1 : top));
        if (alternate && bytecodeInfo(index).readsExtB) {
          all.push_back(makeCase(index, {225, 1}, operands, kind == K::Jump ? -1 : top));
          all.push_back(makeCase(index, {225, 255}, operands, kind == K::Jump ? -1 : top));
        }
      }
      continue;
    }
    all.push_back(makeCase(index, {}, operands, -1));
    if (!alternate) continue;
    // The prefixed forms: extA 0 before what reads it, extB before constants
    // and blocks (sends are left out: extB widens their argument count).
    const BytecodeInfo& info = bytecodeInfo(index);
    if (info.readsExtA && kind != K::Send && kind != K::SuperSend) all.push_back(makeCase(index, {224, 0}, operands, -1));
    if (kind == K::PushInteger || kind == K::PushCharacter || kind == K::PushClosure)
      all.push_back(makeCase(index, {225, 1}, operands, -1));
    if (kind == K::PushInteger) all.push_back(makeCase(index, {225, 255, 225, 2}, operands, -1));
  }
  for (Case& c : all)
    if ((c.refusal = verifierRefusal(c)) != nullptr) {
      c.expectedPc = -2;
      c.what += " (refused)";
    }
  return all;
}

std::string byteArray(const std::vector<uint8_t>& bytes) {
  std::string s = "#[";
  for (size_t i = 0; i < bytes.size(); i++) s += (i ? " " : "") + std::to_string(bytes[i]);
  return s + "]";
}

}  // namespace

int main() {
  const std::vector<Case> all = cases();
  // The VM notes each method it refuses, in the order the checks meet them.
  std::string notes;
  for (const Case& c : all)
    if (c.refusal != nullptr) notes += std::string("a method is refused by the VM: ") + c.refusal + "\n";
  std::printf(
      "\"The interpreter's decoding of every byte of both bytecode sets against their description, generated by\n"
      "bytecode_decoding_cases: each check runs one instruction in a crafted method and answers the pc at which\n"
      "the interpreter next met a meaningless byte (0 when the method returned, -2 when the VM refused it).\"\n"
      "\"expect-stdout:\n%s\"\n"
      "\n"
      "nil subclass: #ProbeBase\n"
      "\tinstanceVariableNames: 'v0 v1 v2 v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15'\n"
      "\tclassVariableNames: ''\n"
      "\tpackage: 'Tests'!\n\n"
      "ProbeBase subclass: #Probe\n\tinstanceVariableNames: ''\n\tclassVariableNames: ''\n\tpackage: 'Tests'!\n\n"
      "Error subclass: #ProbeHit\n\tinstanceVariableNames: 'pc'\n\tclassVariableNames: ''\n\tpackage: 'Tests'!\n\n"
      "Object subclass: #Tests\n\tinstanceVariableNames: ''\n\tclassVariableNames: ''\n\tpackage: 'Tests'!\n\n"
      "!ProbeBase methodsFor: 'probing'!\n"
      "doesNotUnderstand: aMessage\n\t^ nil!\n\n"
      "cannotInterpret: aMessage\n\t^ (ProbeHit new pc: -2) signal! !\n\n"
      "!ProbeHit methodsFor: 'accessing'!\n"
      "pc\n\t^ pc!\n\npc: anInteger\n\tpc := anInteger! !\n\n"
      "!Context methodsFor: 'probing'!\n"
      "unusedBytecode\n\t^ (ProbeHit new pc: self pc) signal! !\n\n"
      "!Tests class methodsFor: 'running'!\n"
      "run: core alternate: alternate\n"
      "\t| filler entry bytes header m literal at |\n"
      "\tfiller := alternate ifTrue: [%d] ifFalse: [%d].\n"
      "\tentry := alternate ifTrue: [%s] ifFalse: [%s].\n"
      "\tbytes := ByteArray new: entry size + %d + core size + %d.\n"
      "\t1 to: bytes size do: [:i | bytes at: i put: filler].\n"
      "\t1 to: entry size do: [:i | bytes at: i put: (entry at: i)].\n"
      "\tat := entry size + %d.\n"
      "\t1 to: core size do: [:i | bytes at: at + i put: (core at: i)].\n"
      "\theader := %d + (16 bitShift: 18) + (1 bitShift: 17) + (1 bitShift: 24) + (alternate ifTrue: [-1073741824] "
      "ifFalse: [0]).\n"
      "\tm := CompiledMethod newMethod: bytes size header: header.\n"
      "\tliteral := {0. Probe. nil. nil}.\n"
      "\t1 to: %d do: [:i | m objectAt: i + 1 put: literal].\n"
      "\t1 to: bytes size do: [:i | m at: %d + i put: (bytes at: i)].\n"
      "\tProbe addSelector: #crafted: withMethod: m.\n"
      "\t^ [| answer | answer := Probe basicNew crafted: (Array new: 4). answer class == SmallInteger ifTrue: [-1] ifFalse: [0]]\n"
      "\t\ton: ProbeHit do: [:e | e return: e pc]!\n\n"
      "check: core alternate: alternate expect: pc what: aString\n"
      "\t| answer |\n"
      "\tanswer := self run: core alternate: alternate.\n"
      "\tanswer = pc ifTrue: [^ 0].\n"
      "\tTranscript show: aString; show: ': pc '; print: answer; show: ', expected '; print: pc; cr.\n"
      "\t^ 1! !\n\n",
      notes.c_str(), unassigned(true), unassigned(false), byteArray(entryJump(true)).c_str(), byteArray(entryJump(false)).c_str(),
      PadSize, TailSize, PadSize, NumLiterals, NumLiterals, 4 * NumLiterals + 4);
  constexpr size_t ChecksPerMethod = 40;
  std::printf("!Tests class methodsFor: 'checks'!\n");
  size_t methods = 0;
  for (size_t start = 0; start < all.size(); start += ChecksPerMethod, methods++) {
    std::printf("checks%zu\n\t| failures |\n\tfailures := 0.\n", methods);
    for (size_t i = start; i < all.size() && i < start + ChecksPerMethod; i++) {
      const Case& c = all[i];
      std::printf("\tfailures := failures + (self check: %s alternate: %s expect: %d what: '%s').\n",
                  byteArray(c.core).c_str(), c.alternate ? "true" : "false", c.expectedPc, c.what.c_str());
    }
    std::printf("\t^ failures!\n\n");
  }
  std::printf("main\n\t| failures |\n\tfailures := 0.\n");
  for (size_t i = 0; i < methods; i++) std::printf("\tfailures := failures + self checks%zu.\n", i);
  std::printf("\t^ failures min: 100! !\n");
  return 0;
}
