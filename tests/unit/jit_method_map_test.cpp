// The method map: its byte encoding on the gaps and kinds that matter, and
// the pc mapping both ways for every mapped bytecode of methods the image
// builder compiles in both sets. The machine code stands in for a compiled
// method: each bytecode gets a run of Nops and each mapped one an annotated
// instruction, placed by the real passes; the expected pcs come from the
// builder's disassembly, not from the walk under test.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/jexit.h"
#include "jit/method_map.h"
#include "tests/unit/gnu_as_oracle.h"
#include "tests/unit/jit_method_fixture.h"
#include "tests/unit/jit_compile_scope.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

using imgbuild::BytecodeSet;

// Checks the translation between machine-code and bytecode pcs, from single map bytes up to home
// methods with blocks. The encoding test gives instructions invented end addresses and reads the
// map back from its highest byte downward. The mapping tests take expected bytecodes from a
// disassembly, lay out annotated code with its map in a memory zone, then query both directions.
// The block tests build a home method by hand, whose block headers are reached through jumps in
// its dispatch code. Globals holding entry offsets are changed for a test and put back afterwards.
std::string mapBytes(std::vector<std::pair<vlInt, uint8_t>> endsAndKinds, vlInt startPC) {
  JitCompileScope compile;
  AbstractInstruction list[8] = {};
  beginAbstractOpcodes(list, 8);
  for (auto [end, kind] : endsAndKinds) {
    AbstractInstruction* i = Nop();
    i->address = end - 1;
    i->codeSize = 1;
    i->annotation = kind;
  }
  uint8_t out[16] = {};
  vlInt n = generateMapAtstart(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(&out[15])), startPC);
  EXPECT_EQ(n, generateMapAtstart(0, startPC)) << "counting and writing agree";
  std::string hex;
  char b[4];
  for (vlInt i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02X", out[15 - i]);
    hex += b;
  }
  return hex;
}

TEST(MethodMapEncoding, GapsKindsAndExtensionsAsWrittenDownward) {
  EXPECT_EQ("00", mapBytes({}, 100));  // a method with no annotated instruction: size 1
  // A map byte holds the kind in its top three bits and the distance from the previous mapped end
  // in the low five: 131 - 100 = 31, so 5 << 5 | 31 is BF.
  EXPECT_EQ("BF00", mapBytes({{131, HasBytecodePC}}, 100));
  // A distance of 32 does not fit five bits, so 01 first advances by one unit of 32 and A0 then
  // maps with 0 left over.
  EXPECT_EQ("01A000", mapBytes({{132, HasBytecodePC}}, 100));
  // Here 1000 = 31 * 32 + 8, which gives 1F for the 992 and A8 for the kind with the remaining 8.
  EXPECT_EQ("1FA800", mapBytes({{1100, HasBytecodePC}}, 100));
  // One advance byte covers at most 31 units, or 992 bytes, so a distance of 1984 takes two of
  // them.
  EXPECT_EQ("1F1FA000", mapBytes({{100 + 2 * 992, HasBytecodePC}}, 100));
  // The super sends do not fit the three kind bits: they are written as a send, E0 plus the
  // distance, followed by a byte that tells them apart, 21 for a super send and 22 for a directed
  // one.
  EXPECT_EQ("E32200", mapBytes({{103, IsDirectedSuperSend}}, 100));
  EXPECT_EQ("E521E300", mapBytes({{105, IsSuperSend}, {108, IsSendCall}}, 100));
  // An end equal to the start pc is a distance of 0, so the first byte is the bare kind, 40.
  EXPECT_EQ("4062848600", mapBytes({{100, IsObjectReference}, {102, IsAbsPCReference}, {106, IsRelativeCall},
                                    {112, 4}},
                                   100));
}

// One bytecode of the builder's disassembly that the map must stand for.
struct Expected {
  vlInt bcpc;       // its own pc, after any prefixes
  vlInt length;
  // A backward jump maps to its own pc, while other mapped bytecodes map to the pc after them.
  bool backward;
  // The address just after the marked instruction, as a return address would be; entryFor fills it
  // in.
  uvlIntptr_t mcpc = 0;
};

// method must be the installed form of code: the pcs come from the disassembly, but the bytes that
// select a descriptor are fetched from the object.
std::vector<Expected> mappedBytecodes(const imgbuild::CompiledCode& code, vlInt method) {
  // Pcs are zero-based offsets into the object's body, past the header word and the literals: with
  // 2 literals the first bytecode is at 12.
  vlInt start = 4 * static_cast<vlInt>(code.literals.size()) + 4;
  // The second 256 entries of the generator table describe the alternate set.
  vlInt setOffset = code.set == BytecodeSet::Alternate ? 256 : 0;
  std::istringstream lines(imgbuild::disassemble(code.bytecodes.data(), code.bytecodes.size(), static_cast<int>(start),
                                                 code.set, [](int i) { return std::to_string(i); }));
  std::vector<Expected> out;
  std::string line;
  vlInt skipUntil = 0;  // past an inline block body, which the method's own map does not cover
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    vlInt pc;
    std::string hex, text;
    fields >> pc >> hex;
    std::getline(fields >> std::ws, text);
    if (pc < skipUntil || text.rfind("ext", 0) == 0) continue;
    // own is the number of prefix bytes at the start of a line, two for each prefix. A five-byte
    // line with one prefix has its bytecode at pc + 2 with length 3, and the loop's bound leaves
    // at least one byte for the bytecode itself.
    vlInt own = 0, n = static_cast<vlInt>(hex.size()) / 2;
    while (setOffset && own + 2 < n && (hex.substr(2 * own, 2) == "E0" || hex.substr(2 * own, 2) == "E1")) own += 2;
    vlInt target = text.find(" to: ") != std::string::npos ? std::stol(text.substr(text.find(" to: ") + 5)) : -1;
    // The target of a closure push is the first pc after the inline body, so the lines up to there
    // are dropped.
    if (text.rfind("pushClosure", 0) == 0) skipUntil = target;
    if (text.rfind("jump", 0) == 0) target = std::stol(text.substr(text.find(": ") + 2));
    const BytecodeDescriptor& d = generatorTable[fetchByteofObject(pc + own, method) + setOffset];
    if (!d.hasMapEntry) continue;
    // The comparison uses the pc of the line, prefixes included, so a jump back to its own prefix
    // counts as backward.
    out.push_back({pc + own, n - own, text.rfind("jump", 0) == 0 && target <= pc});
  }
  return out;
}

class PcMapping : public testing::Test {
 protected:
  void SetUp() override {
    // The pages need no execute permission because the code laid out here is only mapped and
    // looked up, not run. They start zeroed, so entry fields that entryFor does not set, such as
    // the block entry offset, read as 0.
    zone = mmap(nullptr, ZoneBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, zone);
    savedNoCheck = jmNoCheckEntryOffset;
    // This agrees with entryFor's layout: code starts 32 bytes into the entry and eight one-byte
    // Nops bring it to 40.
    jmNoCheckEntryOffset = 40;
  }
  void TearDown() override {
    jmNoCheckEntryOffset = savedNoCheck;
    munmap(zone, ZoneBytes);
  }

  // Lays out machine code for method (with a stack check when framed) and its
  // map; fills in each expected bytecode's machine-code pc.
  JexMethod* entryFor(vlInt method, std::vector<Expected>& expected, bool framed) {
    // Each call builds its entry at the start of the zone, so it overwrites the one before; a
    // caller must finish with an entry before asking for the next.
    JexMethod* entry = static_cast<JexMethod*>(zone);
    vlInt start = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry));
    JitCompileScope compile;
    beginAbstractOpcodes(list, Capacity);
    for (int i = 0; i < 8; i++) Nop();  // up to the unchecked entry at 40
    AbstractInstruction* stackCheck = nullptr;
    if (framed) {
      // This Nop moves the stack check to offset 41, apart from the unchecked entry. The label
      // after it takes no code, so its address is itself the mapped pc.
      Nop();
      stackCheck = Label();
      stackCheck->annotation = HasBytecodePC;
    }
    static const uint8_t kinds[] = {HasBytecodePC, IsSendCall, IsSuperSend, IsDirectedSuperSend};
    std::vector<AbstractInstruction*> marks;
    for (size_t k = 0; k < expected.size(); k++) {
      // The third gap of 1000 needs an advance byte in the map. The others range from 1 to 37: a
      // bytecode at pc 12 gets 1 + 84 % 37 = 11 Nops. At least one Nop before each mark keeps the
      // address one byte before its end unmapped.
      vlInt gap = k == 2 ? 1000 : 1 + (expected[k].bcpc * 7) % 37;
      for (vlInt g = 0; g < gap; g++) Nop();
      AbstractInstruction* mark = Nop();
      mark->annotation = expected[k].backward ? HasBytecodePC : kinds[k % 4];
      marks.push_back(mark);
    }
    EXPECT_EQ(0, cs->jexCompileError);
    computeMaximumSizes();
    vlInt codeSize = generateInstructionsAt(start + 32);
    outputInstructionsAt(start + 32);
    // The first call only counts, since the map ends at the entry's last byte and its length must
    // be known to place that byte.
    vlInt mapSize = generateMapAtstart(0, start + jmNoCheckEntryOffset);
    // Rounding to 8 puts the padding between code and map: 41 bytes of code and a map of 6 make
    // 79, so the entry takes 80.
    vlInt size = (32 + codeSize + mapSize + 7) / 8 * 8;
    EXPECT_LT(size, static_cast<vlInt>(ZoneBytes));
    generateMapAtstart(start + size - 1, start + jmNoCheckEntryOffset);
    entryTypeAndFlagsput(entry, EntryMethod, 0);
    entry->entrySize = static_cast<uint16_t>(size);
    entry->methodObject = method;
    entry->methodHeader = fetchPointerofObject(0, method);
    // An offset of 0 marks a frameless method, which has no stack check to map.
    jexStackCheckAndFlagsput(entry, framed ? static_cast<unsigned>(stackCheck->address - start) : 0, 0);
    // Addresses are final only after the instructions have been generated, and must be read while
    // the opcode list still holds this method.
    for (size_t k = 0; k < expected.size(); k++)
      expected[k].mcpc = static_cast<uvlIntptr_t>(marks[k]->address + marks[k]->codeSize);
    return entry;
  }

  static constexpr size_t ZoneBytes = 1 << 16;
  static constexpr vlInt Capacity = 8000;
  TestHeap heap;
  void* zone = nullptr;
  vlInt savedNoCheck = 0;
  AbstractInstruction list[Capacity];
};

// Between them these give an inline closure, backward jumps, a super send, a cascade, an
// error-code primitive, and 36 different selectors, so that literal indexes pass 31.
const char* const kSources[] = {
    "foo: x | t | t := [:y | y + x + a] value: 3. [t < 10] whileTrue: [t := t + 1]. ^super foo: t",
    "bar ^a",
    "loop | s | s := 0. 1 to: 300 do: [:i | s := s + i. s > 100000 ifTrue: [^s]]. ^s",
    "cascade ^(((self m1) m2: 1) m3: 2 with: 3) m4; m5; yourself",
    "many self s0. self s1. self s2. self s3. self s4. self s5. self s6. self s7. self s8. self s9. "
    "self s10. self s11. self s12. self s13. self s14. self s15. self s16. self s17. self s18. self s19. "
    "self s20. self s21. self s22. self s23. self s24. self s25. self s26. self s27. self s28. self s29. "
    "self s30. self s31. self s32. self s33. self s34: 1. ^self s35: 2 with: 3",
    "prim: i <primitive: 60 error: ec> ^ec == nil ifTrue: [self at: i] ifFalse: [ec printString]",
};

TEST_F(PcMapping, EveryMappedBytecodeMapsToItsMachineCodePcAndBack) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const char* source : kSources) {
      for (bool framed : {true, false}) {
        SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary " : "alternate ") +
                     (framed ? "framed: " : "frameless: ") + source);
        auto code = compiledByBuilder(source, set);
        vlInt method = installedMethod(*code);
        vlInt startBcpc = 4 * static_cast<vlInt>(code->literals.size()) + 4;
        std::vector<Expected> expected = mappedBytecodes(*code, method);
        JexMethod* entry = entryFor(method, expected, framed);
        for (const Expected& e : expected) {
          SCOPED_TRACE("bytecode at " + std::to_string(e.bcpc));
          // A two-byte send at 14 answers 16, where execution resumes, but a backward jump at 14
          // answers 14.
          EXPECT_EQ(e.backward ? e.bcpc : e.bcpc + e.length, bytecodePCForstartBcpcin(e.mcpc, startBcpc, entry));
          EXPECT_EQ(0, bytecodePCForstartBcpcin(e.mcpc - 1, startBcpc, entry));
          // Only backward branches can be looked up from bytecode to machine code; for other
          // bytecodes the answer is 0.
          EXPECT_EQ(e.backward ? e.mcpc : 0, mcPCForBackwardBranchstartBcpcin(e.bcpc, startBcpc, entry));
        }
        uvlIntptr_t stackCheckPc = reinterpret_cast<uvlIntptr_t>(entry) + jexStackCheckOffset(entry);
        if (framed) {
          EXPECT_EQ(startBcpc, bytecodePCForstartBcpcin(stackCheckPc, startBcpc, entry));
        }
        EXPECT_EQ(entry, findMethodForStartBcpcinHomeMethod(startBcpc, entry));
        // The entry has no block dispatch, so a pc other than the method's own start finds
        // nothing.
        EXPECT_EQ(nullptr, findMethodForStartBcpcinHomeMethod(startBcpc + 1, entry));

        // The pc-data pairs: 1-based resume pcs with machine-code offsets.
        vlInt array = allocateOldWordObject(static_cast<uvlInt>(8 + 4 * (8 + 2 * expected.size()) + 8) / 8 * 8);
        vlInt n = mapPCDataForinto(entry, array);
        // A framed method with 3 mapped bytecodes fills 6 + 2 * 3 = 12 slots; a frameless one
        // stops after the first 4.
        ASSERT_EQ(framed ? 6 + 2 * static_cast<vlInt>(expected.size()) : 4, n);
        EXPECT_EQ(integerObjectOf(jmNoCheckEntryOffset), fetchPointerofObject(3, array));
        for (size_t k = 0; framed && k < expected.size(); k++) {
          const Expected& e = expected[k];
          EXPECT_EQ(integerObjectOf((e.backward ? e.bcpc : e.bcpc + e.length) + 1),
                    fetchPointerofObject(6 + 2 * static_cast<vlInt>(k), array));
          EXPECT_EQ(integerObjectOf(static_cast<vlInt>(e.mcpc - reinterpret_cast<uvlIntptr_t>(entry))),
                    fetchPointerofObject(7 + 2 * static_cast<vlInt>(k), array));
        }
      }
    }
  }
}

TEST_F(PcMapping, TheWalkStartsAfterTheCallPrimitiveAndTheErrorStore) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    vlInt withStore = installedMethod(*compiledByBuilder("p <primitive: 60 error: ec> ^ec", set));
    vlInt without = installedMethod(*compiledByBuilder("q <primitive: 60> ^1", set));
    vlInt none = installedMethod(*compiledByBuilder("r ^1", set));
    // The 5 bytes are the primitive call and the error store together. Without the store nothing
    // is skipped, even where a primitive is present.
    EXPECT_EQ(5, deltaToSkipPrimAndErrorStoreInheader(withStore, fetchPointerofObject(0, withStore)));
    EXPECT_EQ(0, deltaToSkipPrimAndErrorStoreInheader(without, fetchPointerofObject(0, without)));
    EXPECT_EQ(0, deltaToSkipPrimAndErrorStoreInheader(none, fetchPointerofObject(0, none)));
  }
}

}  // namespace

namespace {

// A home method with two block headers before its block-dispatch code, which
// the driver's dispatch forms (here from GNU as) and jumps to the bodies make.
struct alignas(8) HomeWithBlocks {
  // The method header is at 0, the block headers at 64 and 96, the dispatch code at 128 and the
  // map's closing byte at 255.
  uint8_t bytes[256];
};

JexMethod* homeWithDispatch(HomeWithBlocks& home, const std::string& formsHex) {
  std::memset(home.bytes, 0xCC, sizeof home.bytes);
  JexMethod* entry = reinterpret_cast<JexMethod*>(home.bytes);
  std::memset(entry, 0, sizeof *entry);
  entryTypeAndFlagsput(entry, EntryMethod, 0);
  entry->entrySize = sizeof home.bytes;
  entry->blockEntryOffset = 128;
  entry->methodHeader = integerObjectOf(2);  // two literals: the method starts at pc 12
  // Each block header takes 12 bytes, so the bodies begin at 76 and 108, which are the targets of
  // the jumps below. Its start pc is at offset 2 and its type at offset 9, matching where the
  // lookup reads them.
  for (auto [at, startpc] : {std::pair<int, uint16_t>{64, 40}, {96, 50}}) {
    std::memset(&home.bytes[at], 0, 12);
    std::memcpy(&home.bytes[at + 2], &startpc, 2);
    home.bytes[at + 9] = EntryBlock;
  }
  uint8_t* p = &home.bytes[128];
  for (size_t i = 0; i + 1 < formsHex.size(); i += 2) *p++ = static_cast<uint8_t>(std::stoi(formsHex.substr(i, 2), nullptr, 16));
  // A displacement counts from the end of its own field: a short je whose opcode is at 128 reaches
  // 76 with 76 - 130 = -54.
  auto rel8 = [&](int target) {
    *p = static_cast<uint8_t>(target - (p + 1 - home.bytes));
    p++;
  };
  auto rel32 = [&](int target) {
    int32_t d = target - static_cast<int32_t>(p + 4 - home.bytes);
    std::memcpy(p, &d, 4);
    p += 4;
  };
  *p++ = 0x74, rel8(76);                // je to the first body
  *p++ = 0x0F, *p++ = 0x85, rel32(108);  // jne (long) to the second
  *p++ = 0xEB, rel8(static_cast<int>(p + 3 - home.bytes));  // a jump within the dispatch code
  *p++ = 0x90;
  *p++ = 0xE9, rel32(76);               // jmp (long) to the first again
  home.bytes[255] = 0;                  // the map: only its closing byte
  return entry;
}

TEST(BlockDispatch, BlockHeadersAreFoundThroughTheDispatchCodesJumps) {
  std::vector<AssembledSnippet> forms = assembleWithGnuAs(
      {"movl %edx, %eax; movl 8(%ebp), %ecx; movl 0x1000(%ebx), %ecx; movl %ecx, 0x400(%edi); "
       "cmpl $0x12345, %eax; cmpl $3, 4(%esi); cmpl $5, %ecx; nop"});
  ASSERT_EQ(1u, forms.size());
  HomeWithBlocks home;
  JexMethod* entry = homeWithDispatch(home, forms[0].hex);
  EXPECT_EQ(entry, findMethodForStartBcpcinHomeMethod(12, entry));
  EXPECT_EQ(&home.bytes[64], findMethodForStartBcpcinHomeMethod(40, entry));
  EXPECT_EQ(&home.bytes[96], findMethodForStartBcpcinHomeMethod(50, entry));
  EXPECT_EQ(nullptr, findMethodForStartBcpcinHomeMethod(44, entry));

  // The pc data lists every jump to a body: twice the first, once the second.
  TestHeap heap;
  imgbuild::CompiledCode code;
  // Two literals keep the method's start pc at 12 once the header comes from the installed object.
  code.literals.resize(2);
  code.bytecodes = {120};
  entry->methodObject = installedMethod(code);
  entry->methodHeader = fetchPointerofObject(0, entry->methodObject);
  jexStackCheckAndFlagsput(entry, 100, 0);
  vlInt array = allocateOldWordObject(8 + 4 * 24);
  vlInt saved = blockNoContextSwitchOffset;
  blockNoContextSwitchOffset = 6;
  ASSERT_EQ(6 + 3 * 4, mapPCDataForinto(entry, array));
  vlInt first = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(&home.bytes[76]));
  vlInt second = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(&home.bytes[108]));
  // The answers follow the order of the jumps and keep repeats; the jump that stays within the
  // dispatch code adds none.
  vlInt expected[] = {first, second, first};
  // Each body takes four slots from 6 on. The second is the entry that skips the context switch,
  // blockNoContextSwitchOffset bytes before the body's address in the fourth.
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(nilObject(), fetchPointerofObject(6 + 4 * k, array));
    EXPECT_EQ(integerObjectOf(expected[k] - 6), fetchPointerofObject(7 + 4 * k, array));
    EXPECT_EQ(integerObjectOf(expected[k]), fetchPointerofObject(9 + 4 * k, array));
  }
  blockNoContextSwitchOffset = saved;
}

TEST(BlockDispatchDeathTest, AFormTheDispatchCodeNeverHoldsIsFatal) {
  HomeWithBlocks home;
  // The unknown form comes first in the dispatch code, so the walk meets it before any jump could
  // lead to a block.
  JexMethod* entry = homeWithDispatch(home, "55");  // push %ebp
  EXPECT_DEATH(findMethodForStartBcpcinHomeMethod(40, entry), "Case not found and no otherwise clause");
}

}  // namespace
