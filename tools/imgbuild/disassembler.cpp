// The disassembler for both bytecode sets. It never reads past the end it is
// given: an instruction cut short is printed as such.
#include "imgbuild/disassembler.h"

#include <cstdio>

#include "imgbuild/compiler.h"
#include "imgbuild/compiler_internal.h"

namespace imgbuild {
namespace {

using LiteralText = std::function<std::string(int)>;

// Turns a run of bytecodes into text, one line per instruction with its pc, its bytes in hex and a
// description. The loop in disassemble hands the remaining bytes to the decoder of the chosen set,
// which answers a Decoded and prints nothing itself. The loop compares the decoded size with what
// remains, so a size that is too large is how a decoder reports a cut-off instruction. For the
// alternate set the loop also gathers extension prefixes first and passes in their accumulated
// values.
std::string num(int64_t v) { return std::to_string(v); }

struct Decoded {
  size_t size = 1;   // bytes of the instruction, prefixes excluded
  std::string text;
  bool readsExt = false;  // consumes pending extension prefixes
};

const char* kTypes[4] = {"Rcvr", "Temp", "Lit", "LitVar"};

Decoded decodePrimary(const uint8_t* p, size_t avail, int pc, const LiteralText& lit) {
  Decoded d;
  int b = p[0];
  // Records the full size before testing it, so an early return leaves d.size larger than avail,
  // which the caller prints as truncated. It must run before any operand byte is read.
  auto need = [&](size_t n) {
    d.size = n;
    return avail >= n;
  };
  auto L = [&](int i) { return lit(i); };
  // Distances count from the end of the instruction. d.size is read when this is called, so need
  // must already have set it for longer instructions.
  auto target = [&](int distance) { return num(pc + int(d.size) + distance); };
  // The ranges cover the bytecodes that carry an operand in their low bits; what falls through to
  // the switch is 112 to 143. Special sends, 176 to 207, index the table from 0 to 31.
  if (b < 16) d.text = "pushRcvr: " + num(b);
  else if (b < 32) d.text = "pushTemp: " + num(b - 16);
  else if (b < 64) d.text = "pushLit: " + L(b - 32);
  else if (b < 96) d.text = "pushLitVar: " + L(b - 64);
  else if (b < 104) d.text = "popIntoRcvr: " + num(b - 96);
  else if (b < 112) d.text = "popIntoTemp: " + num(b - 104);
  else if (b >= 176 && b < 208) d.text = std::string("specialSend: ") + kSpecialSelectors[b - 176].selector;
  else if (b >= 208) d.text = "send: " + L(b & 15) + " numArgs: " + num((b - 208) >> 4);
  else if (b >= 144 && b < 152) d.text = "jump: " + target((b & 7) + 1);
  else if (b >= 152 && b < 160) d.text = "jumpFalse: " + target((b & 7) + 1);
  else if (b >= 160 && b < 176) {
    if (!need(2)) return d;
    int e = p[1];
    // Only the unconditional long jump can go backwards, because 4 is taken off its three high
    // bits. Bytes 163 and 250 give (3 - 4) * 256 + 250 = -6, so at pc 40 the target is 40 + 2 - 6
    // = 36. The conditional ones reach 0 to 1023 forward.
    if (b < 168) d.text = "jump: " + target(((b & 7) - 4) * 256 + e);
    else if (b < 172) d.text = "jumpTrue: " + target((b & 3) * 256 + e);
    else d.text = "jumpFalse: " + target((b & 3) * 256 + e);
  } else {
    switch (b) {
      case 112: d.text = "pushSelf"; break;
      case 113: d.text = "pushTrue"; break;
      case 114: d.text = "pushFalse"; break;
      case 115: d.text = "pushNil"; break;
      // Subtracting 117 makes the four bytecodes push -1, 0, 1 and 2.
      case 116: case 117: case 118: case 119: d.text = "pushInt: " + num(b - 117); break;
      case 120: d.text = "returnSelf"; break;
      case 121: d.text = "returnTrue"; break;
      case 122: d.text = "returnFalse"; break;
      case 123: d.text = "returnNil"; break;
      case 124: d.text = "returnTop"; break;
      case 125: d.text = "blockReturnTop"; break;
      case 128: case 129: case 130: {
        if (!need(2)) return d;
        // The top two bits choose the kind of variable, in the order of kTypes, and the low six
        // the index: 131 is type 2, index 3.
        int type = p[1] >> 6, i = p[1] & 63;
        // Only the two literal kinds go through the callback; receiver and temporary indices stay
        // plain numbers.
        std::string operand = type >= 2 ? L(i) : num(i);
        if (b == 129 && type == 2) d.text = "illegalStore";
        else if (b == 128) d.text = std::string("push") + kTypes[type] + ": " + operand;
        else d.text = std::string(b == 129 ? "storeInto" : "popInto") + kTypes[type] + ": " + operand;
        break;
      }
      case 131: case 133: case 134:
        if (!need(2)) return d;
        // The same operand byte splits differently here: 134 has six bits of literal index and two
        // of argument count, the others five and three. For 69, that is literal 5 with 1 argument
        // under 134, but literal 5 with 2 arguments under 131.
        if (b == 134) d.text = "send: " + L(p[1] & 63) + " numArgs: " + num(p[1] >> 6);
        else d.text = std::string(b == 131 ? "send: " : "superSend: ") + L(p[1] & 31) +
                      " numArgs: " + num(p[1] >> 5);
        break;
      case 132: {
        if (!need(3)) return d;
        // The top three bits select the operation and the third byte is a full index up to 255.
        // The low five bits matter only to the two sends, as their argument count.
        int op = p[1] >> 5, e = p[2];
        switch (op) {
          case 0: d.text = "send: " + L(e) + " numArgs: " + num(p[1] & 31); break;
          case 1: d.text = "superSend: " + L(e) + " numArgs: " + num(p[1] & 31); break;
          case 2: d.text = "pushRcvr: " + num(e); break;
          case 3: d.text = "pushLit: " + L(e); break;
          case 4: d.text = "pushLitVar: " + L(e); break;
          case 5: d.text = "storeIntoRcvr: " + num(e); break;
          case 6: d.text = "popIntoRcvr: " + num(e); break;
          default: d.text = "storeIntoLitVar: " + L(e); break;
        }
        break;
      }
      case 135: d.text = "pop"; break;
      case 136: d.text = "dup"; break;
      case 137: d.text = "pushThisContext"; break;
      case 138:
        if (!need(2)) return d;
        d.text = (p[1] & 128 ? "popIntoNewArray: " : "pushNewArray: ") + num(p[1] & 127);
        break;
      case 139:
        if (!need(3)) return d;
        // The primitive number has its low byte first: bytes 5 and 1 give 261.
        d.text = "callPrimitive: " + num(p[1] | (p[2] << 8));
        break;
      case 140: case 141: case 142:
        if (!need(3)) return d;
        d.text = std::string(b == 140 ? "pushRemoteTemp: " : b == 141 ? "storeIntoRemoteTemp: "
                                                                     : "popIntoRemoteTemp: ") +
                 num(p[1]) + " inVector: " + num(p[2]);
        break;
      case 143:
        if (!need(4)) return d;
        // Unlike the primitive number, the body size has its high byte first. At pc 20, operand
        // bytes 18, 0 and 10 mean 1 copied value, 2 arguments and an end at 20 + 4 + 10 = 34.
        d.text = "pushClosure copied: " + num(p[1] >> 4) + " numArgs: " + num(p[1] & 15) +
                 " to: " + target((p[2] << 8) | p[3]);
        break;
      default: d.text = "unknown"; break;
    }
  }
  return d;
}

// Alternate set; A and B are the pending extensions.
Decoded decodeAlternate(const uint8_t* p, size_t avail, int pc, int64_t A, int64_t B,
                        const LiteralText& lit) {
  Decoded d;
  int b = p[0];
  // The first byte alone fixes the size, even for bytecodes shown as unknown, so the loop can step
  // over those whole.
  d.size = b < 224 ? 1 : b < 248 ? 2 : 3;
  if (avail < d.size) return d;
  int x = d.size > 1 ? p[1] : 0, y = d.size > 2 ? p[2] : 0;
  auto L = [&](int64_t i) { return lit(int(i)); };
  auto target = [&](int64_t distance) { return num(pc + int64_t(d.size) + distance); };
  // Each instruction that uses A or B must set its text through this; otherwise the caller lists
  // the prefixes as separate lines.
  auto ext = [&](std::string s) {
    d.readsExt = true;
    d.text = std::move(s);
  };
  if (b < 16) d.text = "pushRcvr: " + num(b);
  else if (b < 32) d.text = "pushLitVar: " + L(b - 16);
  else if (b < 64) d.text = "pushLit: " + L(b - 32);
  else if (b < 76) d.text = "pushTemp: " + num(b - 64);
  else if (b >= 96 && b < 128) d.text = std::string("specialSend: ") + kSpecialSelectors[b - 96].selector;
  else if (b >= 128 && b < 176) d.text = "send: " + L(b & 15) + " numArgs: " + num((b - 128) >> 4);
  else if (b >= 176 && b < 184) d.text = "jump: " + target((b & 7) + 1);
  else if (b >= 184 && b < 192) d.text = "jumpTrue: " + target((b & 7) + 1);
  else if (b >= 192 && b < 200) d.text = "jumpFalse: " + target((b & 7) + 1);
  else if (b >= 200 && b < 208) d.text = "popIntoRcvr: " + num(b & 7);
  else if (b >= 208 && b < 216) d.text = "popIntoTemp: " + num(b & 7);
  else {
    switch (b) {
      case 76: d.text = "pushSelf"; break;
      case 77: d.text = "pushTrue"; break;
      case 78: d.text = "pushFalse"; break;
      case 79: d.text = "pushNil"; break;
      case 80: case 81: d.text = "pushInt: " + num(b - 80); break;
      case 82:
        // B acts as a selector here, not as part of a number, and no prefix means 0.
        ext(B == 0 ? "pushThisContext" : B == 1 ? "pushActiveProcess" : "unknown");
        break;
      case 83: d.text = "dup"; break;
      case 88: d.text = "returnSelf"; break;
      case 89: d.text = "returnTrue"; break;
      case 90: d.text = "returnFalse"; break;
      case 91: d.text = "returnNil"; break;
      case 92: d.text = "returnTop"; break;
      case 93: d.text = "blockReturnNil"; break;
      case 94: d.text = "blockReturnTop"; break;
      case 95: d.text = "nop"; break;
      case 216: d.text = "pop"; break;
      // A supplies the bits above the operand byte: with A = 1 and x = 4 the index is 260.
      case 226: ext("pushRcvr: " + num(A * 256 + x)); break;
      case 227: ext("pushLitVar: " + L(A * 256 + x)); break;
      case 228: ext("pushLit: " + L(A * 256 + x)); break;
      case 229: d.text = "pushTemp: " + num(x); break;
      case 231: d.text = (x & 128 ? "popIntoNewArray: " : "pushNewArray: ") + num(x & 127); break;
      case 232: ext("pushInt: " + num(B * 256 + x)); break;
      case 233: ext("pushChar: " + num(B * 256 + x)); break;
      // The extensions widen both fields of the byte. For x = 26 the fields are literal 3 and 2
      // arguments; A = 1 makes the literal 35 and B = 1 makes the count 10.
      case 234: ext("send: " + L((x >> 3) + A * 32) + " numArgs: " + num((x & 7) + B * 8)); break;
      case 235:
        // A B of 64 or more marks the directed form, so 64 comes off before the rest extends the
        // argument count: B = 65 adds 8 arguments.
        if (B >= 64)
          ext("directedSuperSend: " + L((x >> 3) + A * 32) + " numArgs: " + num((x & 7) + (B - 64) * 8));
        else
          ext("superSend: " + L((x >> 3) + A * 32) + " numArgs: " + num((x & 7) + B * 8));
        break;
      case 237: ext("jump: " + target(B * 256 + x)); break;
      case 238: ext("jumpTrue: " + target(B * 256 + x)); break;
      case 239: ext("jumpFalse: " + target(B * 256 + x)); break;
      case 240: ext("popIntoRcvr: " + num(A * 256 + x)); break;
      case 241: ext("popIntoLitVar: " + L(A * 256 + x)); break;
      case 242: d.text = "popIntoTemp: " + num(x); break;
      case 243: ext("storeIntoRcvr: " + num(A * 256 + x)); break;
      case 244: ext("storeIntoLitVar: " + L(A * 256 + x)); break;
      case 245: d.text = "storeIntoTemp: " + num(x); break;
      case 248: d.text = "callPrimitive: " + num(x | (y << 8)); break;
      case 249: {
        // The low six bits of y are the copied count; the two bits above are independent flags, so
        // both suffixes may appear.
        std::string s = "pushFullClosure: " + L(A * 256 + x) + " copied: " + num(y & 63);
        if (y & 64) s += " noOuterContext";
        if (y & 128) s += " receiverOnStack";
        ext(s);
        break;
      }
      case 250:
        // A serves two fields: its low four bits extend the argument count and the rest the copied
        // count. With A = 17 and x = 10, there are 8 + 1 = 9 copied values and 8 + 2 = 10
        // arguments.
        ext("pushClosure copied: " + num(((x >> 3) & 7) + (A / 16) * 8) + " numArgs: " +
            num((x & 7) + (A % 16) * 8) + " to: " + target(B * 256 + y));
        break;
      case 251: case 252: case 253: {
        const char* verb = b == 251 ? "push" : b == 252 ? "storeInto" : "popInto";
        // The top bit of y chooses between a temp vector and an object held in a temporary. Only
        // the second form reads an extension, so only it goes through ext.
        if (y < 128) d.text = std::string(verb) + "RemoteTemp: " + num(x) + " inVector: " + num(y);
        else ext(std::string(verb) + "Rcvr: " + num(A * 256 + x) + " ofTemp: " + num(y - 128));
        break;
      }
      default: d.text = "unknown"; break;
    }
  }
  return d;
}

void line(std::string& out, int pc, const uint8_t* bytes, size_t n, const std::string& text) {
  out += std::to_string(pc);
  out += ' ';
  char hex[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    out += hex;
  }
  out += ' ';
  out += text;
  out += '\n';
}

}  // namespace

std::string disassemble(const uint8_t* code, size_t length, int startPc, BytecodeSet set,
                        const std::function<std::string(int literalIndex)>& literalText) {
  std::string out;
  size_t i = 0;
  auto pcOf = [&](size_t at) { return startPc + int(at); };
  while (i < length) {
    if (set == BytecodeSet::Primary) {
      Decoded d = decodePrimary(code + i, length - i, pcOf(i), literalText);
      // Must be tested before printing d.size bytes, which would run past the end. The bytes left
      // over are printed instead and the listing stops.
      if (d.size > length - i) {
        line(out, pcOf(i), code + i, length - i, "truncated");
        break;
      }
      line(out, pcOf(i), code + i, d.size, d.text);
      i += d.size;
      continue;
    }
    // Collect the extension prefixes in front of the next instruction.
    size_t start = i;
    // Reset for each instruction, so extensions never carry over to a later one.
    int64_t A = 0, B = 0;
    // Several prefixes may pile up, and A shifts by a byte each time: 1 then 2 gives 258.
    // Requiring i + 1 < length keeps the read of the prefix's value in bounds.
    while (i + 1 < length && (code[i] == 224 || code[i] == 225)) {
      int v = code[i + 1];
      if (code[i] == 224) A = A * 256 + v;
      else B = extendB(B, v);
      i += 2;
    }
    // Either the prefixes used up the code, or the last byte is a prefix without its value. Both
    // are shown from the first prefix on.
    if (i >= length || (code[i] == 224 || code[i] == 225)) {
      line(out, pcOf(start), code + start, length - start, "truncated");
      break;
    }
    // The pc passed is that of the instruction itself, after its prefixes, since jump targets are
    // computed from it.
    Decoded d = decodeAlternate(code + i, length - i, pcOf(i), A, B, literalText);
    if (d.size > length - i) {
      line(out, pcOf(start), code + start, length - start, "truncated");
      break;
    }
    if (!d.readsExt && i > start) {
      // Prefixes nothing reads: shown on their own.
      for (size_t p = start; p < i; p += 2)
        line(out, pcOf(p), code + p, 2,
             std::string(code[p] == 224 ? "extA: " : "extB: ") + std::to_string(code[p + 1]));
      // Those prefixes now have their own lines, so the instruction's line must start after them.
      start = i;
    }
    line(out, pcOf(start), code + start, i - start + d.size, d.text);
    i += d.size;
  }
  return out;
}

}  // namespace imgbuild
