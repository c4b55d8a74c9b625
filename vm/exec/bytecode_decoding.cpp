// Instruction decoding for the two bytecode sets: length and named operands
// of the instruction at a pc. Its twins, which must agree on every length:
// the interpreter's decoding at each label of interpreter.cpp, the JIT's
// descriptor table and the image builder's encoders.
#include "vm/exec/bytecode_decoding.h"

namespace {

using K = InstructionKind;

DecodedInstruction make(K kind, uint8_t bytecode, vlInt length) {
  return DecodedInstruction{kind, bytecode, length, 0, 0, 0, 0, 0};
}

DecodedInstruction malformed(uint8_t bytecode, vlInt length) { return make(K::Malformed, bytecode, length); }

DecodedInstruction withIndex(K kind, uint8_t bytecode, vlInt length, vlInt index) {
  DecodedInstruction d = make(kind, bytecode, length);
  d.index = index;
  return d;
}

DecodedInstruction jump(K kind, uint8_t bytecode, vlInt pc, vlInt length, vlInt offset) {
  DecodedInstruction d = make(kind, bytecode, length);
  d.target = pc + length + offset;
  return d;
}

DecodedInstruction send(K kind, uint8_t bytecode, vlInt length, vlInt literal, vlInt numArgs) {
  DecodedInstruction d = withIndex(kind, bytecode, length, literal);
  d.numArgs = numArgs;
  return d;
}

DecodedInstruction primaryAt(const uint8_t* bytes, vlInt pc, vlInt end) {
  const uint8_t b = bytes[pc];
  // Operand bytes, by position; absent ones make the instruction malformed.
  auto has = [&](vlInt n) { return pc + n < end; };
  if (b < 16) return withIndex(K::PushReceiverVariable, b, 1, b & 15);
  if (b < 32) return withIndex(K::PushTemporary, b, 1, b & 15);
  if (b < 64) return withIndex(K::PushLiteral, b, 1, b & 31);
  if (b < 96) return withIndex(K::PushLiteralVariable, b, 1, b & 31);
  if (b < 104) return withIndex(K::StoreReceiverVariable, b, 1, b & 7);
  if (b < 112) return withIndex(K::StoreTemporary, b, 1, b & 7);
  if (b < 120) return make(K::Plain, b, 1);
  if (b < 126) return make(K::Return, b, 1);
  if (b < 128) return make(K::Unknown, b, 1);
  if (b >= 144 && b < 152) return jump(K::Jump, b, pc, 1, (b & 7) + 1);
  if (b >= 152 && b < 160) return jump(K::ConditionalJump, b, pc, 1, (b & 7) + 1);
  if (b >= 176 && b < 208) return make(K::Plain, b, 1);
  if (b >= 208) return send(K::Send, b, 1, b & 15, (b - 208) >> 4);
  if (b == 135 || b == 136 || b == 137) return make(K::Plain, b, 1);
  if (!has(1)) return malformed(b, end - pc);
  const vlInt d = bytes[pc + 1];
  switch (b) {
    case 128: {
      static constexpr K kinds[4] = {K::PushReceiverVariable, K::PushTemporary, K::PushLiteral, K::PushLiteralVariable};
      return withIndex(kinds[d >> 6], b, 2, d & 63);
    }
    case 129:
    case 130: {
      // Type 2 would store into a literal constant: the loop stops the VM
      // with "illegal store" before it touches anything.
      static constexpr K kinds[4] = {K::StoreReceiverVariable, K::StoreTemporary, K::Plain, K::StoreLiteralVariable};
      return withIndex(kinds[d >> 6], b, 2, d & 63);
    }
    case 131: return send(K::Send, b, 2, d & 31, d >> 5);
    case 133: return send(K::SuperSend, b, 2, d & 31, d >> 5);
    case 134: return send(K::Send, b, 2, d & 63, d >> 6);
    case 138: {
      DecodedInstruction a = make(K::PushNewArray, b, 2);
      a.index = d & 127;
      a.numCopied = d >= 128 ? d & 127 : 0;
      return a;
    }
    default: break;
  }
  if (b >= 160 && b < 168) return jump(K::Jump, b, pc, 2, ((b & 7) - 4) * 256 + d);
  if (b >= 168 && b < 176) return jump(K::ConditionalJump, b, pc, 2, (b & 3) * 256 + d);
  if (!has(2)) return malformed(b, end - pc);
  const vlInt e = bytes[pc + 2];
  switch (b) {
    case 132: {
      switch (d >> 5) {
        case 0: return send(K::Send, b, 3, e, d & 31);
        case 1: return send(K::SuperSend, b, 3, e, d & 31);
        case 2: return withIndex(K::PushReceiverVariable, b, 3, e);
        case 3: return withIndex(K::PushLiteral, b, 3, e);
        case 4: return withIndex(K::PushLiteralVariable, b, 3, e);
        case 5:
        case 6: return withIndex(K::StoreReceiverVariable, b, 3, e);
        default: return withIndex(K::StoreLiteralVariable, b, 3, e);
      }
    }
    case 139: return make(K::CallPrimitive, b, 3);
    case 140:
    case 141:
    case 142: {
      DecodedInstruction r = withIndex(K::RemoteTemporary, b, 3, d);
      r.temp = e;
      return r;
    }
    default: break;
  }
  // 143: copied values and arguments, then a 16-bit body size.
  if (!has(3)) return malformed(b, end - pc);
  DecodedInstruction c = make(K::PushClosure, b, 4);
  c.numCopied = d >> 4;
  c.numArgs = d & 15;
  c.target = e * 256 + bytes[pc + 3];
  return c;
}

// Which extensions an alternate bytecode consumes (clears); a prefix before
// a bytecode that leaves it pending is malformed.
constexpr unsigned ClearsA = 1, ClearsB = 2;
unsigned alternateClears(uint8_t b, vlInt y) {
  switch (b) {
    case 95: case 234: case 235: case 238: case 239: case 240: case 241: case 243: case 244: case 250:
      return ClearsA | ClearsB;
    case 226: case 227: case 228: case 249: return ClearsA;
    case 82: case 232: case 233: case 237: return ClearsB;
    case 251: case 252: case 253: return y >= 128 ? ClearsA | ClearsB : 0;
    default: return 0;
  }
}

DecodedInstruction alternateAt(const uint8_t* bytes, vlInt start, vlInt end) {
  vlInt pc = start;
  vlInt extA = 0, extB = 0;
  bool sawA = false, sawB = false;
  while (pc < end && (bytes[pc] == 224 || bytes[pc] == 225)) {
    if (pc + 1 >= end) return malformed(bytes[pc], end - start);
    const vlInt x = bytes[pc + 1];
    if (bytes[pc] == 224) {
      extA = extA * 256 + x;
      sawA = true;
    } else {
      extB = (x > 127 && extB == 0 && !sawB) ? x - 256 : extB * 256 + x;
      sawB = true;
    }
    // Beyond any literal, field or jump a method can have: refused before
    // the arithmetic could overflow.
    if (extA > 0xFFFFFF || extB > 0xFFFFFF || extB < -0xFFFFFF) return malformed(bytes[pc], pc + 2 - start);
    pc += 2;
  }
  if (pc >= end) return malformed(bytes[start], end - start);
  const uint8_t b = bytes[pc];
  const vlInt p = pc - start;  // prefix bytes
  auto has = [&](vlInt n) { return pc + n < end; };
  // The unknown bytecodes among them too take the operand bytes of their
  // range, as the compiler's table has them.
  const vlInt operandLength = b < 224 ? 1 : (b < 248 ? 2 : 3);
  if (!has(operandLength - 1)) return malformed(b, end - start);
  const vlInt x = operandLength > 1 ? bytes[pc + 1] : 0;
  const vlInt y = operandLength > 2 ? bytes[pc + 2] : 0;
  const unsigned clears = alternateClears(b, y);
  if ((sawA && !(clears & ClearsA)) || (sawB && !(clears & ClearsB))) return malformed(b, p + operandLength);
  const vlInt n = p + operandLength;
  if (b < 16) return withIndex(K::PushReceiverVariable, b, n, b & 15);
  if (b < 32) return withIndex(K::PushLiteralVariable, b, n, b & 15);
  if (b < 64) return withIndex(K::PushLiteral, b, n, b & 31);
  if (b < 76) return withIndex(K::PushTemporary, b, n, b - 64);
  if (b < 84) return make(K::Plain, b, n);  // 82 with an extension B other than 0 or 1 is an unknown bytecode
  if (b < 88) return make(K::Unknown, b, n);
  if (b < 95) return make(K::Return, b, n);
  if (b < 128) return make(K::Plain, b, n);
  if (b < 176) return send(K::Send, b, n, b & 15, (b - 128) >> 4);
  if (b < 184) return jump(K::Jump, b, start, n, (b & 7) + 1);
  if (b < 200) return jump(K::ConditionalJump, b, start, n, (b & 7) + 1);
  if (b < 208) return withIndex(K::StoreReceiverVariable, b, n, b & 7);
  if (b < 216) return withIndex(K::StoreTemporary, b, n, b & 7);
  if (b == 216) return make(K::Plain, b, n);
  if (b < 224) return make(K::Unknown, b, n);
  switch (b) {
    case 226: return withIndex(K::PushReceiverVariable, b, n, extA * 256 + x);
    case 227: return withIndex(K::PushLiteralVariable, b, n, extA * 256 + x);
    case 228: return withIndex(K::PushLiteral, b, n, extA * 256 + x);
    case 229: return withIndex(K::PushTemporary, b, n, x);
    case 231: {
      DecodedInstruction a = make(K::PushNewArray, b, n);
      a.index = x & 127;
      a.numCopied = x >= 128 ? x & 127 : 0;
      return a;
    }
    case 232: case 233: return make(K::Plain, b, n);
    case 234: return send(K::Send, b, n, (x >> 3) + extA * 32, (x & 7) + extB * 8);
    case 235:
      if (extB >= 64) return send(K::DirectedSuperSend, b, n, (x >> 3) + extA * 32, (x & 7) + (extB - 64) * 8);
      if (extB < 0) return malformed(b, n);
      return send(K::SuperSend, b, n, (x >> 3) + extA * 32, (x & 7) + extB * 8);
    case 237: return jump(K::Jump, b, start, n, extB * 256 + x);
    case 238: case 239: return jump(K::ConditionalJump, b, start, n, extB * 256 + x);
    case 240: case 243: return withIndex(K::StoreReceiverVariable, b, n, extA * 256 + x);
    case 241: case 244: return withIndex(K::StoreLiteralVariable, b, n, extA * 256 + x);
    case 242: case 245: return withIndex(K::StoreTemporary, b, n, x);
    case 248: return make(K::CallPrimitive, b, n);
    case 249: {
      DecodedInstruction c = withIndex(K::PushFullClosure, b, n, extA * 256 + x);
      c.numCopied = y & 63;
      return c;
    }
    case 250: {
      if (extA < 0 || extB < 0) return malformed(b, n);
      DecodedInstruction c = make(K::PushClosure, b, n);
      c.numArgs = (x & 7) + (extA % 16) * 8;
      c.numCopied = ((x >> 3) & 7) + (extA / 16) * 8;
      c.target = extB * 256 + y;
      return c;
    }
    case 251: case 252: case 253: {
      DecodedInstruction r = y < 128 ? withIndex(K::RemoteTemporary, b, n, x) : withIndex(K::RemoteInstVar, b, n, extA * 256 + x);
      r.temp = y < 128 ? y : y - 128;
      return r;
    }
    default: return make(K::Unknown, b, n);
  }
}

}  // namespace

DecodedInstruction decodeInstructionAt(const uint8_t* bytes, vlInt pc, vlInt end, bool alternate) {
  if (pc < 0 || pc >= end) return malformed(0, 0);
  return alternate ? alternateAt(bytes, pc, end) : primaryAt(bytes, pc, end);
}
