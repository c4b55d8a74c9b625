// The highest receiver field a method's bytecodes name, read from its
// bytecodes in either set; see receiver_fields.h.
#include "vm/exec/receiver_fields.h"

#include "vm/exec/method_header.h"

namespace {

// An extension prefix larger than this names no field any object has; the
// accumulation stops there, so that a long run of prefixes cannot wrap
// round to a small index.
constexpr uint64_t ExtensionCap = uint64_t{1} << 24;

vlInt primarySize(vlInt b) {
  if (b < 128 || (b >= 135 && b <= 137) || (b >= 144 && b <= 159) || b >= 176) return 1;
  if (b == 132 || (b >= 139 && b <= 142)) return 3;
  if (b == 143) return 4;
  return 2;
}

vlInt alternateSize(vlInt b) {
  if (b < 224) return 1;
  return b < 248 ? 2 : 3;
}

// The field a primary bytecode names, or -1.
vlInt primaryField(vlInt b, vlInt b1, vlInt b2) {
  if (b < 16) return b & 15;
  if (b >= 96 && b <= 103) return b & 7;
  if (b >= 128 && b <= 130) return (b1 >> 6) == 0 ? b1 & 63 : -1;
  if (b == 132) {
    vlInt op = b1 >> 5;
    return op == 2 || op == 5 || op == 6 ? b2 : -1;
  }
  return -1;
}

}  // namespace

extern "C" {

vlInt maxReceiverFieldIndexInRange(vlInt method, vlInt startPC, vlInt endPC) {
  const bool alternate = methodUsesAlternateBytecodeSet(method) != 0;
  vlInt highest = -1;
  // The prefixes before a field bytecode, as the interpreter accumulates
  // them; kept over bytecodes that do not consume them, which can only
  // make the answer larger.
  uint64_t extA = 0;
  for (vlInt pc = startPC; pc <= endPC;) {
    vlInt b = fetchByteofObject(pc, method);
    vlInt size = alternate ? alternateSize(b) : primarySize(b);
    if (pc + size - 1 > endPC) break;
    vlInt b1 = size > 1 ? fetchByteofObject(pc + 1, method) : 0;
    vlInt b2 = size > 2 ? fetchByteofObject(pc + 2, method) : 0;
    vlInt field = -1;
    if (!alternate) {
      field = primaryField(b, b1, b2);
    } else if (b < 16) {
      field = b & 15;
    } else if (b >= 200 && b <= 207) {
      field = b & 7;
    } else if (b == 224) {
      extA = extA >= ExtensionCap ? ExtensionCap : extA * 256 + static_cast<uint64_t>(b1);
    } else if (b == 226 || b == 240 || b == 243) {
      uint64_t index = extA >= ExtensionCap ? ExtensionCap : extA * 256 + static_cast<uint64_t>(b1);
      field = static_cast<vlInt>(index);
      extA = 0;
    }
    if (field > highest) highest = field;
    pc += size;
  }
  return highest;
}

vlInt maxReceiverFieldIndexOf(vlInt method) {
  vlInt header = methodHeaderOf(method);
  return maxReceiverFieldIndexInRange(method, startPCOfMethodHeader(header), numBytesOf(method) - 1);
}

}  // extern "C"
