// The two bytecode sets, described once: for every byte of each set its
// length, its kind, where its operands are, which extension prefixes it reads
// and its stack effect; the extension-prefix rule; and the decoding of the
// instruction at a pc (prefixes, opcode, operands) that everything reading
// bytecodes without running them uses.
//
// Index 0-255 is the primary set, 256 + b byte b of the alternate set (the
// offset the dispatch adds). Its readers: the interpreter's dispatch and
// decoding (vm/exec/bytecode_dispatch_table.inc, vm/exec/interpreter.cpp),
// the JIT's descriptor rows (jit/bytecode_descriptors.cpp, derived from this
// table) and the method verifier. The image builder (tools/imgbuild) keeps
// encoders and a disassembler of its own, an independent reading that the
// tests check against this table; so is the interpreter's decoding, by
// running every byte of both sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vm/vltypes.h"

constexpr vlInt NumBytecodes = 512;
constexpr vlInt PrimarySetBase = 0;
constexpr vlInt AlternateSetBase = 256;  // index of byte 0 of the alternate set

enum class BytecodeKind : uint8_t {
  Unknown,  // no meaning: sent to the active context as an unknown bytecode
  PushReceiverVariable,
  PushTemporary,
  PushLiteralConstant,
  PushLiteralVariable,
  PushReceiver,
  PushConstant,      // true, false, nil or a small integer named by the byte
  PushInteger,       // alternate 232: extB * 256 + operand
  PushCharacter,     // alternate 233
  PushPseudoVariable,  // primary 137 (thisContext); alternate 82 (extB 0 thisContext, 1 the active process)
  PushNewArray,      // operand bit 7: pop the elements into it
  PushRemoteTemp,    // index, temp vector; alternate 251 with vector bit 7: inst var of a temp
  PushClosure,       // a block whose body follows inline
  PushFullClosure,   // a block over a CompiledBlock literal
  StoreReceiverVariable,
  StoreTemporary,
  StoreLiteralVariable,
  StoreRemoteTemp,
  PopStoreReceiverVariable,
  PopStoreTemporary,
  PopStoreLiteralVariable,
  PopStoreRemoteTemp,
  ExtendedPush,      // primary 128: the operand's top two bits say what is pushed
  ExtendedStore,     // primary 129
  ExtendedPopStore,  // primary 130
  DoubleExtended,    // primary 132: the first operand's top three bits say what it does
  Pop,
  Dup,
  MethodReturn,      // returns from the home method (^ in a block: a non-local return)
  BlockReturn,       // returns to the block's caller
  Send,
  SuperSend,
  SpecialSend,       // special selector `index`
  Jump,
  JumpIfTrue,
  JumpIfFalse,
  JumpIfNotInstanceOf,  // alternate 254: never emitted, never run
  ExtendA,
  ExtendB,
  Nop,
  CallPrimitive,     // the method's primitive, first in its bytes; elsewhere unknown
  Trap,              // alternate 217: never emitted, never run
};

// A stack effect that depends on the operands (sends, array and closure
// creation, the double-extended bytecode): see stackEffectOf.
constexpr int8_t VariableStackEffect = -128;

struct BytecodeInfo {
  BytecodeKind kind;
  uint8_t numBytes;   // the opcode and its operand bytes, prefixes excluded
  uint8_t index;      // the operand the byte itself carries (byte - first byte of its row)
  int8_t stackEffect; // words pushed minus words popped, or VariableStackEffect
  bool readsExtA : 1;
  bool readsExtB : 1;
};

// ---- The extension-prefix rule (alternate set, 224 extA and 225 extB) ------
// extA accumulates unsigned; extB's first byte counts negative when above
// 127, later bytes shift it left. Both are cleared by the instruction that
// follows them (which may or may not read them).
constexpr vlInt ExtendABytecode = 224;
constexpr vlInt ExtendBBytecode = 225;
constexpr vlInt extendA(vlInt accumulated, vlInt byte) {
  return static_cast<vlInt>(static_cast<uvlInt>(accumulated) * 256u + static_cast<uvlInt>(byte));
}
constexpr vlInt extendB(vlInt accumulated, vlInt byte) {
  return accumulated == 0 && byte > 127
             ? byte - 256
             : static_cast<vlInt>(static_cast<uvlInt>(accumulated) * 256u + static_cast<uvlInt>(byte));
}

namespace bytecode_sets_detail {

struct Row {
  int first, last;  // bytes of the set, inclusive
  BytecodeKind kind;
  uint8_t numBytes;
  int8_t stackEffect;
  uint8_t ext;  // 1 reads extA, 2 reads extB
};

using K = BytecodeKind;
constexpr int8_t V = VariableStackEffect;
constexpr uint8_t A = 1, B = 2, AB = 3;

constexpr Row primaryRows[] = {
    {0, 15, K::PushReceiverVariable, 1, 1, 0},
    {16, 31, K::PushTemporary, 1, 1, 0},
    {32, 63, K::PushLiteralConstant, 1, 1, 0},
    {64, 95, K::PushLiteralVariable, 1, 1, 0},
    {96, 103, K::PopStoreReceiverVariable, 1, -1, 0},
    {104, 111, K::PopStoreTemporary, 1, -1, 0},
    {112, 112, K::PushReceiver, 1, 1, 0},
    {113, 119, K::PushConstant, 1, 1, 0},  // true false nil -1 0 1 2
    {120, 123, K::MethodReturn, 1, 0, 0},  // receiver true false nil
    {124, 124, K::MethodReturn, 1, -1, 0}, // top
    {125, 125, K::BlockReturn, 1, -1, 0},  // top
    {126, 127, K::Unknown, 1, 0, 0},
    {128, 128, K::ExtendedPush, 2, 1, 0},
    {129, 129, K::ExtendedStore, 2, 0, 0},
    {130, 130, K::ExtendedPopStore, 2, -1, 0},
    {131, 131, K::Send, 2, V, 0},
    {132, 132, K::DoubleExtended, 3, V, 0},
    {133, 133, K::SuperSend, 2, V, 0},
    {134, 134, K::Send, 2, V, 0},
    {135, 135, K::Pop, 1, -1, 0},
    {136, 136, K::Dup, 1, 1, 0},
    {137, 137, K::PushPseudoVariable, 1, 1, 0},
    {138, 138, K::PushNewArray, 2, V, 0},
    {139, 139, K::CallPrimitive, 3, 0, 0},
    {140, 140, K::PushRemoteTemp, 3, 1, 0},
    {141, 141, K::StoreRemoteTemp, 3, 0, 0},
    {142, 142, K::PopStoreRemoteTemp, 3, -1, 0},
    {143, 143, K::PushClosure, 4, V, 0},
    {144, 151, K::Jump, 1, 0, 0},
    {152, 159, K::JumpIfFalse, 1, -1, 0},
    {160, 167, K::Jump, 2, 0, 0},
    {168, 171, K::JumpIfTrue, 2, -1, 0},
    {172, 175, K::JumpIfFalse, 2, -1, 0},
    {176, 207, K::SpecialSend, 1, V, 0},
    {208, 223, K::Send, 1, 0, 0},    // literal index, no arguments
    {224, 239, K::Send, 1, -1, 0},   // one argument
    {240, 255, K::Send, 1, -2, 0},   // two arguments
};

constexpr Row alternateRows[] = {
    {0, 15, K::PushReceiverVariable, 1, 1, 0},
    {16, 31, K::PushLiteralVariable, 1, 1, 0},
    {32, 63, K::PushLiteralConstant, 1, 1, 0},
    {64, 75, K::PushTemporary, 1, 1, 0},
    {76, 76, K::PushReceiver, 1, 1, 0},
    {77, 81, K::PushConstant, 1, 1, 0},  // true false nil 0 1
    {82, 82, K::PushPseudoVariable, 1, 1, B},
    {83, 83, K::Dup, 1, 1, 0},
    {84, 87, K::Unknown, 1, 0, 0},
    {88, 91, K::MethodReturn, 1, 0, 0},  // receiver true false nil
    {92, 92, K::MethodReturn, 1, -1, 0}, // top
    {93, 93, K::BlockReturn, 1, 0, 0},   // nil
    {94, 94, K::BlockReturn, 1, -1, 0},  // top
    {95, 95, K::Nop, 1, 0, 0},
    {96, 127, K::SpecialSend, 1, V, 0},
    {128, 143, K::Send, 1, 0, 0},
    {144, 159, K::Send, 1, -1, 0},
    {160, 175, K::Send, 1, -2, 0},
    {176, 183, K::Jump, 1, 0, 0},
    {184, 191, K::JumpIfTrue, 1, -1, 0},
    {192, 199, K::JumpIfFalse, 1, -1, 0},
    {200, 207, K::PopStoreReceiverVariable, 1, -1, 0},
    {208, 215, K::PopStoreTemporary, 1, -1, 0},
    {216, 216, K::Pop, 1, -1, 0},
    {217, 217, K::Trap, 1, 0, 0},
    {218, 223, K::Unknown, 1, 0, 0},
    {224, 224, K::ExtendA, 2, 0, 0},
    {225, 225, K::ExtendB, 2, 0, 0},
    {226, 226, K::PushReceiverVariable, 2, 1, A},
    {227, 227, K::PushLiteralVariable, 2, 1, A},
    {228, 228, K::PushLiteralConstant, 2, 1, A},
    {229, 229, K::PushTemporary, 2, 1, 0},
    {230, 230, K::Unknown, 2, 0, 0},
    {231, 231, K::PushNewArray, 2, V, 0},
    {232, 232, K::PushInteger, 2, 1, B},
    {233, 233, K::PushCharacter, 2, 1, B},
    {234, 234, K::Send, 2, V, AB},
    {235, 235, K::SuperSend, 2, V, AB},
    {236, 236, K::Unknown, 2, 0, 0},
    {237, 237, K::Jump, 2, 0, B},
    {238, 238, K::JumpIfTrue, 2, -1, B},
    {239, 239, K::JumpIfFalse, 2, -1, B},
    {240, 240, K::PopStoreReceiverVariable, 2, -1, A},
    {241, 241, K::PopStoreLiteralVariable, 2, -1, A},
    {242, 242, K::PopStoreTemporary, 2, -1, 0},
    {243, 243, K::StoreReceiverVariable, 2, 0, A},
    {244, 244, K::StoreLiteralVariable, 2, 0, A},
    {245, 245, K::StoreTemporary, 2, 0, 0},
    {246, 247, K::Unknown, 2, 0, 0},
    {248, 248, K::CallPrimitive, 3, 0, 0},
    {249, 249, K::PushFullClosure, 3, V, A},
    {250, 250, K::PushClosure, 3, V, AB},
    {251, 251, K::PushRemoteTemp, 3, 1, A},
    {252, 252, K::StoreRemoteTemp, 3, 0, A},
    {253, 253, K::PopStoreRemoteTemp, 3, -1, A},
    {254, 254, K::JumpIfNotInstanceOf, 3, -1, AB},
    {255, 255, K::Unknown, 3, 0, 0},
};

constexpr BytecodeInfo infoOf(const Row& row, int b) {
  BytecodeInfo info{};
  info.kind = row.kind;
  info.numBytes = row.numBytes;
  info.index = static_cast<uint8_t>(b - row.first);
  info.stackEffect = row.stackEffect;
  info.readsExtA = (row.ext & A) != 0;
  info.readsExtB = (row.ext & B) != 0;
  return info;
}

// The special selectors' stack effects: each pops its arguments.
constexpr int8_t specialSelectorArgs[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 2, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0};

// Every byte of both sets is described exactly once, or the build fails.
constexpr std::array<BytecodeInfo, NumBytecodes> buildTable() {
  std::array<BytecodeInfo, NumBytecodes> table{};
  std::array<int, NumBytecodes> covered{};
  for (const Row& row : primaryRows)
    for (int b = row.first; b <= row.last; b++) {
      table[b] = infoOf(row, b);
      covered[b]++;
    }
  for (const Row& row : alternateRows)
    for (int b = row.first; b <= row.last; b++) {
      table[AlternateSetBase + b] = infoOf(row, b);
      covered[AlternateSetBase + b]++;
    }
  for (int n : covered)
    if (n != 1) throw "a bytecode is described twice or not at all";
  for (BytecodeInfo& info : table)
    if (info.kind == K::SpecialSend) info.stackEffect = static_cast<int8_t>(-specialSelectorArgs[info.index]);
  return table;
}

}  // namespace bytecode_sets_detail

inline constexpr std::array<BytecodeInfo, NumBytecodes> bytecodeTable = bytecode_sets_detail::buildTable();

constexpr const BytecodeInfo& bytecodeInfo(vlInt index) { return bytecodeTable[static_cast<size_t>(index)]; }

// The number of arguments of special selector i, as its bytecode pops them.
constexpr vlInt specialSelectorNumArgsOf(vlInt i) { return bytecode_sets_detail::specialSelectorArgs[i]; }

// The special-selector index of a special-send bytecode (index with its set
// offset), -1 for any other bytecode.
constexpr vlInt specialSelectorIndexOf(vlInt index) {
  return bytecodeInfo(index).kind == BytecodeKind::SpecialSend ? bytecodeInfo(index).index : -1;
}

// The first special-send byte of each set.
constexpr vlInt PrimaryFirstSpecialSend = 176;
constexpr vlInt AlternateFirstSpecialSend = 96;
static_assert(specialSelectorIndexOf(PrimaryFirstSpecialSend) == 0 && specialSelectorIndexOf(207) == 31);
static_assert(specialSelectorIndexOf(AlternateSetBase + AlternateFirstSpecialSend) == 0 &&
              specialSelectorIndexOf(AlternateSetBase + 127) == 31);
static_assert(bytecodeInfo(AlternateSetBase + ExtendABytecode).kind == BytecodeKind::ExtendA &&
              bytecodeInfo(AlternateSetBase + ExtendBBytecode).kind == BytecodeKind::ExtendB);

constexpr bool isPrefixKind(BytecodeKind k) { return k == BytecodeKind::ExtendA || k == BytecodeKind::ExtendB; }

// ---- The instruction at a pc ------------------------------------------------

struct DecodedBytecode {
  vlInt length;        // bytes from pc to the next instruction, prefixes included (0: cut short)
  vlInt numPrefixes;
  vlInt opcodePC;      // pc of the opcode byte, after the prefixes
  vlInt index;         // the opcode byte plus the set offset: the bytecodeTable index
  vlInt extA, extB;    // what the prefixes accumulated
  uint8_t operand[3];  // the operand bytes after the opcode (unused ones 0)
};

// Decodes the instruction at pc of code[0..size) in the set at setOffset
// (0 or AlternateSetBase): its prefixes, its opcode and its operand bytes.
// Never reads at or past size; an instruction that does not end before size
// answers length 0.
constexpr DecodedBytecode decodeBytecodeAt(const uint8_t* code, vlInt size, vlInt pc, vlInt setOffset) {
  DecodedBytecode d{};
  vlInt at = pc;
  for (;;) {
    if (at < 0 || at >= size) return DecodedBytecode{};
    const BytecodeInfo& info = bytecodeInfo(setOffset + code[at]);
    if (!isPrefixKind(info.kind)) break;
    if (at + 1 >= size) return DecodedBytecode{};
    if (info.kind == BytecodeKind::ExtendA) d.extA = extendA(d.extA, code[at + 1]);
    else d.extB = extendB(d.extB, code[at + 1]);
    d.numPrefixes++;
    at += 2;
  }
  const BytecodeInfo& info = bytecodeInfo(setOffset + code[at]);
  if (at + info.numBytes > size) return DecodedBytecode{};
  d.opcodePC = at;
  d.index = setOffset + code[at];
  for (vlInt i = 1; i < info.numBytes; i++) d.operand[i - 1] = code[at + i];
  d.length = at + info.numBytes - pc;
  return d;
}

// ---- What the operands say ----------------------------------------------------

struct BytecodeOperands {
  // The kind, with the bytecodes whose operand chooses what they do resolved:
  // primary 128-130 and 132 become the push, store, send they are. Anything
  // the operands leave without a meaning is Unknown (alternate 82 beyond the
  // active process; a store into a literal constant, which the interpreter
  // refuses as an illegal store).
  BytecodeKind kind;
  vlInt index;        // inst var, temp, literal (also a send's selector), special selector; constant's number;
                      // remote temps: the slot of the vector (or the inst var of the object) in temp `tempIndex`
  vlInt tempIndex;    // remote temps: the temp holding the vector or object
  bool ofObject;      // alternate 251-253 with bit 7 of the temp operand: an inst var of the temp's object
  vlInt numArgs;      // sends and closures
  vlInt numCopied;    // closures
  vlInt distance;     // jumps: signed distance from the instruction's end; inline closures: the body's size
  vlInt value;        // PushInteger, PushCharacter; CallPrimitive's number; PushNewArray's size
  bool popsIntoArray; // PushNewArray with bit 7
  bool directed;      // alternate 235 with extB >= 64: the class is on the stack
  uint8_t fullClosureFlags;  // alternate 249: bit 6 no outer context, bit 7 receiver on the stack
};

constexpr BytecodeOperands operandsOf(const DecodedBytecode& d) {
  using K = BytecodeKind;
  const BytecodeInfo& info = bytecodeInfo(d.index);
  const bool alternate = d.index >= AlternateSetBase;
  const vlInt b = d.index & 255;
  const vlInt x = d.operand[0], y = d.operand[1], z = d.operand[2];
  BytecodeOperands o{};
  o.kind = info.kind;
  o.index = info.index;
  switch (info.kind) {
    case K::PushReceiverVariable:
    case K::PushLiteralVariable:
    case K::PushLiteralConstant:
    case K::StoreReceiverVariable:
    case K::StoreLiteralVariable:
    case K::PopStoreReceiverVariable:
    case K::PopStoreLiteralVariable:
      if (info.numBytes == 2) o.index = d.extA * 256 + x;
      break;
    case K::PushTemporary:
    case K::StoreTemporary:
    case K::PopStoreTemporary:
      if (info.numBytes == 2) o.index = x;
      break;
    case K::PushPseudoVariable:
      o.index = alternate ? d.extB : 0;
      if (o.index != 0 && o.index != 1) o.kind = K::Unknown;
      break;
    case K::PushInteger:
    case K::PushCharacter:
      o.value = d.extB * 256 + x;
      break;
    case K::PushNewArray:
      o.value = x & 127;
      o.popsIntoArray = x >= 128;
      break;
    case K::PushRemoteTemp:
    case K::StoreRemoteTemp:
    case K::PopStoreRemoteTemp:
      if (alternate && y >= 128) {
        o.index = d.extA * 256 + x;
        o.tempIndex = y - 128;
        o.ofObject = true;
      } else {
        o.index = x;
        o.tempIndex = y;
      }
      break;
    case K::PushClosure:
      if (alternate) {
        o.numArgs = (x & 7) + (d.extA % 16) * 8;
        o.numCopied = ((x >> 3) & 7) + (d.extA / 16) * 8;
        o.distance = d.extB * 256 + y;
      } else {
        o.numArgs = x & 15;
        o.numCopied = x >> 4;
        o.distance = y * 256 + z;
      }
      break;
    case K::PushFullClosure:
      o.index = d.extA * 256 + x;
      o.numCopied = y & 63;
      o.fullClosureFlags = static_cast<uint8_t>(y & 0xC0);
      break;
    case K::ExtendedPush:
    case K::ExtendedStore:
    case K::ExtendedPopStore: {
      constexpr K push[4] = {K::PushReceiverVariable, K::PushTemporary, K::PushLiteralConstant, K::PushLiteralVariable};
      constexpr K store[4] = {K::StoreReceiverVariable, K::StoreTemporary, K::Unknown, K::StoreLiteralVariable};
      constexpr K popStore[4] = {K::PopStoreReceiverVariable, K::PopStoreTemporary, K::Unknown,
                                 K::PopStoreLiteralVariable};
      const K* kinds = info.kind == K::ExtendedPush ? push : info.kind == K::ExtendedStore ? store : popStore;
      o.kind = kinds[x >> 6];
      o.index = x & 63;
      break;
    }
    case K::DoubleExtended: {
      constexpr K kinds[8] = {K::Send, K::SuperSend, K::PushReceiverVariable, K::PushLiteralConstant,
                              K::PushLiteralVariable, K::StoreReceiverVariable, K::PopStoreReceiverVariable,
                              K::StoreLiteralVariable};
      o.kind = kinds[x >> 5];
      o.index = y;
      if (o.kind == K::Send || o.kind == K::SuperSend) o.numArgs = x & 31;
      break;
    }
    case K::Send:
    case K::SuperSend:
      if (info.numBytes == 1) {
        o.index = b & 15;
        o.numArgs = -info.stackEffect;
      } else if (alternate) {
        o.index = (x >> 3) + d.extA * 32;
        vlInt argsExtension = d.extB;
        if (info.kind == K::SuperSend && argsExtension >= 64) {
          o.directed = true;
          argsExtension -= 64;
        }
        o.numArgs = (x & 7) + argsExtension * 8;
      } else if (b == 134) {
        o.index = x & 63;
        o.numArgs = x >> 6;
      } else {  // 131, 133
        o.index = x & 31;
        o.numArgs = x >> 5;
      }
      break;
    case K::SpecialSend:
      o.numArgs = specialSelectorNumArgsOf(o.index);
      break;
    case K::Jump:
    case K::JumpIfTrue:
    case K::JumpIfFalse:
      if (info.numBytes == 1) o.distance = (b & 7) + 1;
      else if (alternate) o.distance = d.extB * 256 + x;
      else if (b < 168) o.distance = ((b & 7) - 4) * 256 + x;
      else o.distance = (b & 3) * 256 + x;
      break;
    case K::JumpIfNotInstanceOf:
      o.index = d.extA * 256 + x;
      o.distance = d.extB * 256 + y;
      break;
    case K::CallPrimitive:
      o.value = x + 256 * y;
      break;
    default:
      break;
  }
  return o;
}

// The stack effect of the decoded instruction: words pushed minus popped.
constexpr vlInt stackEffectOf(const DecodedBytecode& d) {
  const BytecodeInfo& info = bytecodeInfo(d.index);
  if (info.stackEffect != VariableStackEffect) return info.stackEffect;
  const BytecodeOperands o = operandsOf(d);
  switch (o.kind) {
    case BytecodeKind::Send:
    case BytecodeKind::SpecialSend:
      return -o.numArgs;
    case BytecodeKind::SuperSend:
      return -o.numArgs - (o.directed ? 1 : 0);
    case BytecodeKind::PushNewArray:
      return 1 - (o.popsIntoArray ? o.value : 0);
    case BytecodeKind::PushClosure:
      return 1 - o.numCopied;
    case BytecodeKind::PushFullClosure:
      return 1 - o.numCopied - ((o.fullClosureFlags & 0x80) ? 1 : 0);
    case BytecodeKind::PushReceiverVariable:
    case BytecodeKind::PushLiteralConstant:
    case BytecodeKind::PushLiteralVariable:
      return 1;
    case BytecodeKind::StoreReceiverVariable:
    case BytecodeKind::StoreLiteralVariable:
      return 0;
    case BytecodeKind::PopStoreReceiverVariable:
      return -1;
    default:
      return 0;
  }
}
