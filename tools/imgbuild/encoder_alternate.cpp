// The alternate bytecode set: compact short forms, and extension prefixes A
// (unsigned, widens indices) and B (signed first byte, widens arguments,
// jump distances and constants) before the bytecodes that read them. Blocks
// are full block closures over CompiledBlock literals.
#include "imgbuild/compiler_internal.h"

namespace imgbuild {
namespace {

using Bytes = std::vector<uint8_t>;

const char* put(Bytes& o, std::initializer_list<int> bytes) {
  for (int b : bytes) o.push_back(uint8_t(b));
  return nullptr;
}

// Extension A: the value's bytes, most significant first; none for 0.
void extA(Bytes& o, int a) {
  uint8_t bytes[4];
  int n = 0;
  for (unsigned v = unsigned(a); v; v >>= 8) bytes[n++] = uint8_t(v);
  while (n) {
    o.push_back(224);
    o.push_back(bytes[--n]);
  }
}

int64_t decodeB(const uint8_t* bytes, int n) {
  int64_t b = 0;
  for (int i = 0; i < n; ++i) b = extendB(b, bytes[i]);
  return b;
}

// Extension B of exactly n prefixes (n may be 0 for 0); false when the
// value has no such encoding (for instance 128..255, whose high zero byte
// would make the next byte read as negative).
bool extB(Bytes& o, int64_t value, int n) {
  uint8_t bytes[4];
  for (int i = 0; i < n; ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * (n - 1 - i)));
  if (decodeB(bytes, n) != value) return false;
  for (int i = 0; i < n; ++i) {
    o.push_back(225);
    o.push_back(bytes[i]);
  }
  return true;
}

// Fewest prefixes for `value`, or -1.
int fewestB(int64_t value) {
  Bytes scratch;
  for (int n = 0; n <= 4; ++n) {
    scratch.clear();
    if (extB(scratch, value, n)) return n;
  }
  return -1;
}

// A constant B * 256 + x pushed by `bytecode` (232 integer, 233 character).
const char* constant(Bytes& o, int bytecode, int64_t value) {
  int64_t b = value >> 8;  // floor
  int n = fewestB(b);
  if (n < 0) return "constant has no encoding in the alternate bytecode set";
  extB(o, b, n);
  return put(o, {bytecode, int(value & 255)});
}

// A jump: the one-byte form for 1 to 8 bytes forward, else `longCode` with
// the fewest B prefixes giving at least minSize bytes.
const char* jump(Bytes& o, int d, size_t minSize, int shortBase, int longCode) {
  if (d >= 1 && d <= 8 && minSize <= 1) return put(o, {shortBase + d - 1});
  for (int n = 0; n <= 3; ++n) {
    if (size_t(2 + 2 * n) < minSize) continue;
    Bytes prefixes;
    if (!extB(prefixes, int64_t(d) >> 8, n)) continue;
    o.insert(o.end(), prefixes.begin(), prefixes.end());
    return put(o, {longCode, d & 255});
  }
  return "jump too far for the alternate bytecode set";
}

const char* indexed(Bytes& o, int index, int shortBase, int shortCount, int longCode) {
  if (index < shortCount) return put(o, {shortBase + index});
  extA(o, index >> 8);
  return put(o, {longCode, index & 255});
}

// Sends: literal (x >> 3) + A * 32, arguments (x AND 7) + B * 8.
const char* extendedSend(Bytes& o, int code, int literal, int args, int bExtra) {
  extA(o, literal >> 5);
  int b = (args >> 3) + bExtra;
  if (b > 127) return "too many arguments for a send";
  if (b) put(o, {225, b});
  return put(o, {code, ((literal & 31) << 3) | (args & 7)});
}

const char* encodeAlternate(const Instr& in, int d, size_t minSize, Bytes& o) {
  int a = in.a, b = in.b;
  switch (in.op) {
    case Op::PushRecvVar: return indexed(o, a, 0, 16, 226);
    case Op::PushLitVar: return indexed(o, a, 16, 16, 227);
    case Op::PushLit: return indexed(o, a, 32, 32, 228);
    case Op::PushTemp:
      if (a < 12) return put(o, {64 + a});
      return put(o, {229, a});
    case Op::PushSelf: return put(o, {76});
    case Op::PushTrue: return put(o, {77});
    case Op::PushFalse: return put(o, {78});
    case Op::PushNil: return put(o, {79});
    case Op::PushContext: return put(o, {82});
    case Op::PushInt:
      if (a == 0 || a == 1) return put(o, {80 + a});
      return constant(o, 232, a);
    case Op::PushChar: return constant(o, 233, a);
    case Op::StoreRecvVar: extA(o, a >> 8); return put(o, {243, a & 255});
    case Op::StoreLitVar: extA(o, a >> 8); return put(o, {244, a & 255});
    case Op::StoreTemp: return put(o, {245, a});
    case Op::PopRecvVar: return indexed(o, a, 200, 8, 240);
    case Op::PopLitVar: extA(o, a >> 8); return put(o, {241, a & 255});
    case Op::PopTemp:
      if (a < 8) return put(o, {208 + a});
      return put(o, {242, a});
    case Op::PushRemote:
    case Op::StoreRemote:
    case Op::PopRemote:
      if (a > 255 || b > 127) return "too many temporaries shared with blocks (at most 256)";
      return put(o, {in.op == Op::PushRemote ? 251 : in.op == Op::StoreRemote ? 252 : 253, a, b});
    case Op::Send:
      if (a < 16 && b <= 2) return put(o, {128 + 16 * b + a});
      return extendedSend(o, 234, a, b, 0);
    case Op::SuperSend:
      if ((b >> 3) >= 64) return "too many arguments for a send";
      return extendedSend(o, 235, a, b, 0);
    case Op::DirectedSuperSend: return extendedSend(o, 235, a, b, 64);
    case Op::SpecialSend: return put(o, {96 + a});
    case Op::Pop: return put(o, {216});
    case Op::Dup: return put(o, {83});
    case Op::ReturnSelf: return put(o, {88});
    case Op::ReturnTrue: return put(o, {89});
    case Op::ReturnFalse: return put(o, {90});
    case Op::ReturnNil: return put(o, {91});
    case Op::ReturnTop: return put(o, {92});
    case Op::BlockReturnNil: return put(o, {93});
    case Op::BlockReturnTop: return put(o, {94});
    case Op::Jump: return jump(o, d, minSize, 176, 237);
    case Op::JumpTrue:
      if (d < 0) return "backward conditional jump";
      return jump(o, d, minSize, 184, 238);
    case Op::JumpFalse:
      if (d < 0) return "backward conditional jump";
      return jump(o, d, minSize, 192, 239);
    case Op::Label: return nullptr;
    case Op::PushArray:
      if (a < 128) return put(o, {231, a});
      return "array too large (at most 127 elements)";
    case Op::PopIntoArray:
      if (a < 128) return put(o, {231, 128 | a});
      return "brace array too large (at most 127 elements)";
    case Op::PushFullClosure:
      if (b > 63) return "block needs too many copied values (at most 63)";
      extA(o, a >> 8);
      return put(o, {249, a & 255, b});
    case Op::PushClosure: return "inline block closures are not used with the alternate bytecode set";
    case Op::CallPrimitive: return put(o, {248, a & 255, a >> 8});
  }
  return "unknown instruction";
}

bool inlineAlternateInt(int64_t v) { return v >= -32768 && v <= 32767; }
bool inlineAlternateChar(int64_t c) { return c >= 0 && c <= 32767; }

}  // namespace

// The first byte above 127 of a still-zero register counts negative, all
// others unsigned.
int64_t extendB(int64_t b, int byte) { return (byte > 127 && b == 0) ? byte - 256 : b * 256 + byte; }

const SetTraits kAlternateTraits = {BytecodeSet::Alternate, encodeAlternate, inlineAlternateInt,
                                    inlineAlternateChar, true};

}  // namespace imgbuild
