// The primary bytecode set: one byte per operation with short forms for small
// indices, then the one- and two-operand extended forms. Blocks are inline
// bodies after a closure bytecode; there are no backward conditional jumps.
#include "imgbuild/compiler_internal.h"

namespace imgbuild {
namespace {

using Bytes = std::vector<uint8_t>;

// The null result is the success value that encodePrimary passes on, so a case can append its
// bytes and report success in one return. Each value is cut to eight bits without a test, which is
// why the cases check their ranges before calling this.
const char* put(Bytes& o, std::initializer_list<int> bytes) {
  for (int b : bytes) o.push_back(uint8_t(b));
  return nullptr;
}

constexpr const char* kTooManyLiterals = "too many literals for the primary bytecode set (at most 256)";
constexpr const char* kTooManyInstVars = "instance variable index too large for the primary bytecode set";
constexpr const char* kTooManyTemps = "too many temporaries (at most 63)";
constexpr const char* kTooManyRemote = "too many temporaries shared with blocks (at most 256)";
constexpr const char* kJumpTooFar = "jump too far for the primary bytecode set";

// Appends the encoding of one instruction to o and returns null, or returns an error message and
// leaves o untouched. Within a case the forms run from shortest to longest and the first that fits
// wins, so the order of the tests decides the size. d is the distance used by the jumps and the
// closure. minSize above 1 rules out the one-byte jumps.
const char* encodePrimary(const Instr& in, int d, size_t minSize, Bytes& o) {
  int a = in.a, b = in.b;
  switch (in.op) {
    case Op::PushRecvVar:
      if (a < 16) return put(o, {a});
      if (a < 64) return put(o, {128, a});
      // After 132 the second byte selects the operation in its top three bits and the third holds
      // a full eight-bit index, hence the limit of 256.
      if (a < 256) return put(o, {132, 0x40, a});
      return kTooManyInstVars;
    case Op::PushTemp:
      if (a < 16) return put(o, {16 + a});
      if (a < 64) return put(o, {128, 0x40 | a});
      return kTooManyTemps;
    case Op::PushLit:
      if (a < 32) return put(o, {32 + a});
      // The index takes six bits and the top two select the kind of operand, so literal 40 gives
      // 0x80 | 40 = 168.
      if (a < 64) return put(o, {128, 0x80 | a});
      if (a < 256) return put(o, {132, 0x60, a});
      return kTooManyLiterals;
    case Op::PushLitVar:
      if (a < 32) return put(o, {64 + a});
      if (a < 64) return put(o, {128, 0xC0 | a});
      if (a < 256) return put(o, {132, 0x80, a});
      return kTooManyLiterals;
    case Op::PushSelf: return put(o, {112});
    case Op::PushTrue: return put(o, {113});
    case Op::PushFalse: return put(o, {114});
    case Op::PushNil: return put(o, {115});
    case Op::PushContext: return put(o, {137});
    case Op::PushInt:
      // The four constants -1 to 2 map to the consecutive bytecodes 116 to 119. inlinePrimaryInt
      // has to accept the same range.
      if (a >= -1 && a <= 2) return put(o, {117 + a});
      return "integer not pushable without a literal";
    case Op::PushChar:
      return "character not pushable without a literal";
    case Op::StoreRecvVar:
      if (a < 64) return put(o, {129, a});
      if (a < 256) return put(o, {132, 0xA0, a});
      return kTooManyInstVars;
    case Op::StoreTemp:
      if (a < 64) return put(o, {129, 0x40 | a});
      return kTooManyTemps;
    case Op::StoreLitVar:
      if (a < 64) return put(o, {129, 0xC0 | a});
      if (a < 256) return put(o, {132, 0xE0, a});
      return kTooManyLiterals;
    case Op::PopRecvVar:
      if (a < 8) return put(o, {96 + a});
      if (a < 64) return put(o, {130, a});
      if (a < 256) return put(o, {132, 0xC0, a});
      return kTooManyInstVars;
    case Op::PopTemp:
      if (a < 8) return put(o, {104 + a});
      if (a < 64) return put(o, {130, 0x40 | a});
      return kTooManyTemps;
    case Op::PopLitVar:
      if (a < 64) return put(o, {130, 0xC0 | a});
      // The three-byte form is the plain store that StoreLitVar uses, so a Pop (135) must follow
      // to take the value off the stack.
      if (a < 256) return put(o, {132, 0xE0, a, 135});
      return kTooManyLiterals;
    case Op::PushRemote:
    case Op::StoreRemote:
    case Op::PopRemote:
      if (a > 255 || b > 255) return kTooManyRemote;
      return put(o, {in.op == Op::PushRemote ? 140 : in.op == Op::StoreRemote ? 141 : 142, a, b});
    case Op::Send:
      // Literal 3 with 2 arguments gives 208 + 32 + 3 = 243. The bounds on a and b keep the result
      // within 208 to 255.
      if (a < 16 && b <= 2) return put(o, {208 + 16 * b + a});
      // The argument count sits above five literal bits here and above six in the next form:
      // literal 5 with 3 arguments packs to 101, while literal 40 with 3 arguments needs 134 and
      // packs to 232.
      if (a < 32 && b < 8) return put(o, {131, (b << 5) | a});
      if (a < 64 && b < 4) return put(o, {134, (b << 6) | a});
      if (a < 256 && b < 32) return put(o, {132, b, a});
      return a < 256 ? "too many arguments for a send" : kTooManyLiterals;
    case Op::SuperSend:
      if (a < 32 && b < 8) return put(o, {133, (b << 5) | a});
      if (a < 256 && b < 32) return put(o, {132, 0x20 | b, a});
      return a < 256 ? "too many arguments for a send" : kTooManyLiterals;
    case Op::DirectedSuperSend: return "directed super sends need the alternate bytecode set";
    case Op::SpecialSend: return put(o, {176 + a});
    case Op::Pop: return put(o, {135});
    case Op::Dup: return put(o, {136});
    case Op::ReturnSelf: return put(o, {120});
    case Op::ReturnTrue: return put(o, {121});
    case Op::ReturnFalse: return put(o, {122});
    case Op::ReturnNil: return put(o, {123});
    case Op::ReturnTop: return put(o, {124});
    case Op::BlockReturnTop: return put(o, {125});
    // Has no bytecode of its own: it is PushNil followed by BlockReturnTop, two bytes in all.
    case Op::BlockReturnNil: return put(o, {115, 125});
    case Op::Jump:
      if (d >= 1 && d <= 8 && minSize <= 1) return put(o, {144 + d - 1});
      // The shift rounds down, so the high part runs from -4 to 3 and the added 4 makes it an
      // offset of 0 to 7. Distance 300 gives 165, 44 and distance -3 gives 163, 253.
      if (d >= -1024 && d <= 1023) return put(o, {160 + (d >> 8) + 4, d & 255});
      return kJumpTooFar;
    case Op::JumpFalse:
      if (d >= 1 && d <= 8 && minSize <= 1) return put(o, {152 + d - 1});
      // Distance 0 also comes here, because the one-byte form starts at 1.
      if (d >= 0 && d <= 1023) return put(o, {172 + (d >> 8), d & 255});
      return kJumpTooFar;
    case Op::JumpTrue:
      if (d >= 0 && d <= 1023) return put(o, {168 + (d >> 8), d & 255});
      return kJumpTooFar;
    case Op::Label: return nullptr;
    case Op::PushArray:
      if (a < 128) return put(o, {138, a});
      return "array too large for the primary bytecode set (at most 127 elements)";
    case Op::PopIntoArray:
      if (a < 128) return put(o, {138, 128 | a});
      return "brace array too large (at most 127 elements)";
    case Op::PushClosure:
      if (a > 15) return "block needs too many copied values for the primary bytecode set (at most 15)";
      if (b > 15) return "block has too many arguments (at most 15)";
      if (d > 0xFFFF) return "block too large for the primary bytecode set";
      // Both counts share one byte, a in the high half, and the body size follows high byte first:
      // a = 2, b = 1, d = 300 gives 143, 0x21, 1, 44.
      return put(o, {143, (a << 4) | b, d >> 8, d & 255});
    case Op::PushFullClosure: return "full block closures need the alternate bytecode set";
    // The low byte comes first, unlike the closure size above: 300 is written as 44, 1.
    case Op::CallPrimitive: return put(o, {139, a & 255, a >> 8});
  }
  return "unknown instruction";
}

// Must agree with the PushInt case of encodePrimary, which returns an error for a constant outside
// this range.
bool inlinePrimaryInt(int64_t v) { return v >= -1 && v <= 2; }
bool inlinePrimaryChar(int64_t) { return false; }

}  // namespace

const SetTraits kPrimaryTraits = {BytecodeSet::Primary, encodePrimary, inlinePrimaryInt,
                                  inlinePrimaryChar, false};

}  // namespace imgbuild
