// The code zone as laid out at load: the routine table and its lookups, the
// method zone's allocation rule, header filling and walks; and the generated
// routines read back with objdump, checked for the stack alignment of every
// call into C and, for the small ones, instruction by instruction.
#include "tests/unit/code_zone_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "jit/abstract_instructions.h"
#include "jit/engine_services.h"

namespace {

constexpr vlInt CompiledMethodClassIndex = 40;

// One instruction at its real address in the code zone, so that codeEntryNameFor can tell which
// routine it belongs to.
struct Disassembled {
  uvlIntptr_t address;
  std::string text;  // objdump's instruction, blanks squeezed
};

// objdump's reading of [start, end), placed at its real addresses.
std::vector<Disassembled> disassemble(uvlIntptr_t start, uvlIntptr_t end) {
  // mkstemp writes the final name over the X's, so this must be a writable array; the same path is
  // then handed to objdump.
  char path[] = "/tmp/zervaw_zone_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* file = fdopen(fd, "wb");
  fwrite(reinterpret_cast<const void*>(start), 1, end - start, file);
  fclose(file);
  char command[256];
  // The file is bare machine code without headers, so format and machine have to be named.
  // Shifting the addresses to the real start makes objdump print relative call targets as the
  // absolute addresses the tests compare with.
  snprintf(command, sizeof command, "objdump -D -b binary -m i386 --adjust-vma=0x%lx %s",
           static_cast<unsigned long>(start), path);
  FILE* pipe = popen(command, "r");
  EXPECT_NE(nullptr, pipe);
  std::vector<Disassembled> lines;
  // Group 1 is the address and group 2 the instruction. Headings do not match, nor do the
  // continuation lines of long instructions, which hold bytes but no second tab.
  const std::regex line(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(.*)$)");
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) {
    std::string s(buffer);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    std::smatch m;
    if (!std::regex_match(s, m, line)) continue;
    // objdump pads mnemonics with blanks; squeezing them lets the tests compare whole strings such
    // as "pop %edx".
    std::string text = std::regex_replace(m[2].str(), std::regex(R"(\s+)"), " ");
    text = std::regex_replace(text, std::regex(R"(\s+$)"), "");
    lines.push_back({static_cast<uvlIntptr_t>(std::stoul(m[1].str(), nullptr, 16)), text});
  }
  if (pipe) {
    // The status is the shell command's, so a missing or failing objdump fails the test here
    // instead of looking like an empty zone.
    EXPECT_EQ(0, pclose(pipe));
  }
  // Removed after pclose, since objdump opens the file by name while it runs.
  unlink(path);
  return lines;
}

// Written as objdump writes addresses, in lower case without leading zeros, so the result can be
// spliced into expected instruction text.
std::string hex(uvlIntptr_t value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(value));
  return buffer;
}

}  // namespace

TEST_F(CodeZoneTest, RoutinesAreRecordedInOrderEightAlignedAndClosedByTheMethodZone) {
  // The index counts words, not routines: routine i has its name in word 2 * i and its address in
  // word 2 * i + 1.
  ASSERT_EQ(2 * NumTrampolines, trampolineTableIndex);
  const std::map<vlInt, std::string> expected = {
      {0, "jeCheckFeaturesFunction"}, {1, "jeGetFP"}, {3, "jeCaptureCStackPointers"}, {4, "jeSend0Args"},
      {7, "jeSendNArgs"}, {8, "jeDirectedSuperSend0Args"}, {15, "jeSuperSendNArgs"}, {16, "jeMethodAbort0Args"},
      {23, "jePICAbortNArgs"}, {27, "jePICMissNArgs"}, {28, "jeStoreCheckTrampoline"}, {31, "jeSmallMethodContext"},
      {36, "jeLargeFullBlockContext"}, {40, "jeCheckForInterruptsTrampoline"}, {43, "jeCannotResumeTrampoline"},
      {44, "jeReceiverWithoutFieldsTrampoline"}, {45, "jeBlockReceiverWithoutFieldsTrampoline"},
      {47, "jeReturnToInterpreterTrampoline"}, {48, "jeMallocTrampoline"}, {50, "jeEnterJexCodePopReceiverReg"},
      {53, "jePrimReturnEnterJexCode"}, {56, "jeCallJexCodePopReceiverArg1Arg0Regs"}, {59, "jeCallPIC2Args"},
      {62, "jeTraceStoreTrampoline"}, {63, "methodZoneBase"}};
  for (const auto& [index, name] : expected)
    EXPECT_STREQ(name.c_str(), reinterpret_cast<const char*>(trampolineAddresses[2 * index])) << "routine " << index + 1;

  EXPECT_EQ(codeBase, trampolineAddresses[1]);
  // Starts at 1 because the loop also looks at the address before, and routine 0 has none; its own
  // start was checked against codeBase.
  for (vlInt i = 1; i < NumTrampolines; i++) {
    uvlIntptr_t start = trampolineAddresses[2 * i + 1];
    EXPECT_EQ(0u, start % 8) << reinterpret_cast<const char*>(trampolineAddresses[2 * i]);
    // Strictly rising starts give any address between the first and the last a single routine that
    // holds it.
    EXPECT_LT(trampolineAddresses[2 * i - 1], start);
  }
  EXPECT_EQ(methodZoneBase, trampolineAddresses[2 * NumTrampolines - 1]);
  EXPECT_EQ(methodZoneBase, baseAddress);
  EXPECT_EQ(methodZoneBase, mzFreeStart);
  // The list of young referrers grows down from the limit, so it is empty when the two are equal.
  EXPECT_EQ(limitAddress, youngReferrers);
  EXPECT_EQ(0, methodCount);
  // A sample of one byte in 4096, not a check of the whole zone.
  for (uvlIntptr_t a = methodZoneBase; a < limitAddress; a += 4096)
    ASSERT_EQ(0xCC, *reinterpret_cast<const uint8_t*>(a)) << "the empty method zone holds int3 at " << hex(a);

  EXPECT_EQ(jeReturnToInterpreterTrampoline, routineNamed("jeReturnToInterpreterTrampoline"));
  // jeCaptureCStackPointers is a function pointer set to the generated code, so the table and the
  // pointer must name the same address.
  EXPECT_EQ(at(reinterpret_cast<void*>(jeCaptureCStackPointers)), routineNamed("jeCaptureCStackPointers"));
  EXPECT_EQ(1, cFramePointerInUse) << "the VM is built keeping frame pointers";
  // The routine runs cpuid with EAX 1 and answers EDX, where bit 26 stands for SSE2.
  EXPECT_NE(0, jeCheckFeaturesFunction() & (1 << 26)) << "the build requires SSE2";
}

TEST_F(CodeZoneTest, AnAddressIsNamedByTheRoutineHoldingIt) {
  const uvlIntptr_t send1 = routineNamed("jeSend1Args");
  const uvlIntptr_t send2 = routineNamed("jeSend2Args");
  const uvlIntptr_t last = routineNamed("jeTraceStoreTrampoline");
  struct Case { uvlIntptr_t address; const char* name; };
  // The rows sit on the edges: a routine's first byte is its own, and the byte before belongs to
  // the routine below, padding included.
  for (const Case& c : {Case{send1, "jeSend1Args"}, Case{send2 - 1, "jeSend1Args"}, Case{send2, "jeSend2Args"},
                        Case{codeBase, "jeCheckFeaturesFunction"}, Case{last, "jeTraceStoreTrampoline"},
                        Case{methodZoneBase - 1, "jeTraceStoreTrampoline"}}) {
    EXPECT_STREQ(c.name, codeEntryNameFor(c.address)) << hex(c.address);
    EXPECT_EQ(routineNamed(c.name), codeEntryFor(c.address));
  }
  EXPECT_EQ(nullptr, codeEntryNameFor(methodZoneBase)) << "the closing pair names no routine";
  EXPECT_EQ(nullptr, codeEntryNameFor(codeBase - 1));
  EXPECT_EQ(0u, codeEntryFor(limitAddress));
  // A routine's end is the start of the next pair, so with two words left, one pair, even codeBase
  // has no name.
  trampolineTableIndex = 2;
  EXPECT_EQ(nullptr, codeEntryNameFor(codeBase)) << "a table of one pair delimits nothing";
}

TEST_F(CodeZoneTest, AllocationKeepsAYoungReferrerWordForEveryEntry) {
  // 41 is no multiple of 8, so this entry takes 48 bytes, which the free start below shows.
  JexMethod* first = allocateMethodZoneEntry(41);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(methodZoneBase, at(first));
  EXPECT_EQ(methodZoneBase + 48, mzFreeStart) << "sizes round up to 8";
  EXPECT_EQ(1, numMethods());
  EXPECT_EQ(nullptr, allocateMethodZoneEntry(0));
  // 0x10000 is 65536, one more than 16 bits can hold.
  EXPECT_EQ(nullptr, allocateMethodZoneEntry(0x10000)) << "an entry's size must fit its 16-bit field";

  // One entry allocated: the free space ends 4 bytes below the limit.
  mzFreeStart = limitAddress - 4 - 64;
  // The entry would end at limitAddress - 4, the very bound kept for the first entry's list word;
  // an entry has to end below it.
  EXPECT_EQ(nullptr, allocateMethodZoneEntry(64)) << "ending exactly on the bound fails";
  // 56 bytes end at limitAddress - 12, below the bound. With two entries the bound drops to
  // limitAddress - 8, so 8 more bytes, ending at limitAddress - 4, no longer fit.
  JexMethod* fits = allocateMethodZoneEntry(56);
  ASSERT_NE(nullptr, fits);
  EXPECT_EQ(2, numMethods());
  EXPECT_EQ(nullptr, allocateMethodZoneEntry(8)) << "the new entry took a word of the list's room";
  // 68 bytes below the limit plus 56 allocated leaves 12, and the refused request after it moved
  // nothing.
  EXPECT_EQ(limitAddress - 4 - 8, mzFreeStart);
}

TEST_F(CodeZoneTest, FilledInHeadersPointTheMethodAtItsEntry) {
  struct Case { vlInt usage; vlInt primitive; };
  // The usage count an entry starts with depends on the primitive: none gives 2, 1 gives 1, 60 and
  // 222 give 3, 256 and 519 give 1, and 223 and 575 give 2 again. 222 and 223 pin an edge between
  // two ranges.
  for (const Case& c : {Case{2, 0}, Case{1, 1}, Case{3, 60}, Case{3, 222}, Case{1, 256}, Case{1, 519},
                        Case{2, 223}, Case{2, 575}}) {
    vlInt m = allocateNewSpaceSlotsformatclassIndex(6, FirstCompiledMethodFormat, CompiledMethodClassIndex);
    // The header is a SmallInteger with the literal count, 4, in its low bits and the argument
    // count, 2, from bit 24 up.
    vlInt header = integerObjectOf(4 | 2 << 24);
    storePointerUncheckedofObjectwithValue(0, m, header);
    JexMethod* entry = allocateMethodZoneEntry(128);
    ASSERT_NE(nullptr, entry);
    // In order: method, header, argument count, primitive, highest literal used (-1 for none),
    // literal count, whether young objects are referred to, block entry offset and stack check
    // offset.
    JexMethodFacts facts{m, header, 2, c.primitive, 2, 4, 0, 0x48, 0x40};
    fillInMethodHeadersizeselector(entry, 128, nilObj, &facts);
    EXPECT_EQ(static_cast<unsigned>(c.usage), jexUsageCount(entry)) << "primitive " << c.primitive;
    EXPECT_EQ(EntryMethod, jexEntryType(entry));
    // Filling in the entry replaces the method's own header with the entry's address. The original
    // survives in the entry's methodHeader, so a reader of a compiled method's header has to fetch
    // it from there.
    EXPECT_EQ(static_cast<vlInt>(at(entry)), fetchPointerofObject(0, m));
    EXPECT_EQ(header, entry->methodHeader);
    EXPECT_EQ(2, entry->numArgs);
    EXPECT_EQ(0x40u, jexStackCheckOffset(entry));
    EXPECT_TRUE(jexReadsLastLiterals(entry)) << "literal 2 of 4 is the penultimate";
    EXPECT_EQ(0x48, entry->blockEntryOffset);
    EXPECT_EQ(0x0A000035u, entry->objectHeader[0]);
    EXPECT_EQ(0x00800000u, entry->objectHeader[1]);
    // This method lies in new space too, yet its entry is not marked: the mark follows the flag in
    // the facts, not the method's address.
    EXPECT_FALSE(jexRefersToYoung(entry));
  }
  vlInt m = allocateNewSpaceSlotsformatclassIndex(6, FirstCompiledMethodFormat, CompiledMethodClassIndex);
  storePointerUncheckedofObjectwithValue(0, m, integerObjectOf(1));
  JexMethod* entry = allocateMethodZoneEntry(64);
  JexMethodFacts young{m, integerObjectOf(1), 0, 0, -1, 3, 1, 0, 0};
  fillInMethodHeadersizeselector(entry, 64, nilObj, &young);
  EXPECT_TRUE(jexRefersToYoung(entry));
  // The entries of the loop above were not listed, so this is the first word of the list, just
  // below the limit, in the room that allocation keeps free.
  EXPECT_EQ(limitAddress - 4, youngReferrers);
  EXPECT_EQ(at(entry), *reinterpret_cast<const uvlIntptr_t*>(youngReferrers));
  EXPECT_FALSE(jexReadsLastLiterals(entry)) << "no literal of 3 used";
}

TEST_F(CodeZoneTest, WalksAndQueriesSeeEveryEntryOnce) {
  // Two methods with a free entry and a closed PIC between them, so a walk must step over other
  // types to reach the last one.
  const unsigned types[] = {EntryMethod, EntryFree, EntryClosedPIC, EntryMethod};
  std::vector<JexMethod*> entries;
  for (unsigned type : types) {
    JexMethod* e = allocateMethodZoneEntry(96);
    ASSERT_NE(nullptr, e);
    // The headers are set by hand, with just the fields that the walks and queries below need.
    memset(e, 0, sizeof(JexMethod));
    e->entrySize = 90;  // rounded up to 96 by the walk
    entryTypeAndFlagsput(e, type, 0);
    // Not a real object, just a mark from 0x1000 to 0x1003 that tells which entry was found.
    e->methodObject = static_cast<vlInt>(0x1000 + entries.size());
    entries.push_back(e);
  }
  EXPECT_EQ(2, numMethodsOfType(EntryMethod));
  EXPECT_EQ(1, numMethodsOfType(EntryClosedPIC));
  EXPECT_EQ(0, numMethodsOfType(EntryOpenPIC));
  EXPECT_EQ(entries[0], methodFor(at(entries[0])));
  // Byte 95 is the last of the 96 that the entry takes, though its recorded size is 90.
  EXPECT_EQ(entries[1], methodFor(at(entries[1]) + 95));
  EXPECT_EQ(entries[2], methodFor(at(entries[2])));
  // methodFor excludes the end of the used zone, while isPCWithinMethodZone below includes it.
  EXPECT_EQ(nullptr, methodFor(mzFreeStart));
  EXPECT_EQ(nullptr, methodFor(methodZoneBase - 1));
  EXPECT_EQ(1, isPCWithinMethodZone(mzFreeStart)) << "the upper bound is inclusive";
  EXPECT_EQ(0, isPCWithinMethodZone(mzFreeStart + 1));
  EXPECT_EQ(0, isPCWithinMethodZone(methodZoneBase - 1));

  vlInt array = allocateNewSpaceSlotsformatclassIndex(4, ArrayFormat, PlainClassIndex);
  EXPECT_EQ(2, methodsCompiledToMachineCodeInto(array));
  // The methods come in address order; 0x1001 and 0x1002, the free entry and the PIC, are left
  // out.
  EXPECT_EQ(0x1000, fetchPointerofObject(0, array));
  EXPECT_EQ(0x1003, fetchPointerofObject(1, array));

  // A size of 0 would never advance the walk, so it stops there, and the intact entries behind it
  // are no longer found.
  entries[1]->entrySize = 0;
  EXPECT_EQ(nullptr, methodFor(at(entries[2]))) << "a zero-sized entry ends the walk";
}

TEST_F(CodeZoneTest, SendReturnPCsAreCallsOfSendTrampolinesOrTheMethodZone) {
  JexMethod* e = allocateMethodZoneEntry(64);
  ASSERT_NE(nullptr, e);
  uint8_t* code = reinterpret_cast<uint8_t*>(e) + 32;
  // Writes a five-byte call and answers its return address. The displacement counts from the end
  // of the instruction: a call at 0x1000 to 0x1100 holds 0x1100 - 0x1005 = 0xFB.
  auto callAt = [](uint8_t* site, uvlIntptr_t target) {
    site[0] = 0xE8;
    uvlInt displacement = static_cast<uvlInt>(target - (at(site) + 5));
    memcpy(site + 1, &displacement, 4);
    return at(site) + 5;
  };
  EXPECT_EQ(1, isSendReturnPC(callAt(code, ordinarySendTrampolines[1])));
  EXPECT_EQ(1, isSendReturnPC(callAt(code, superSendTrampolines[3])));
  // A linked send calls its target's entry directly, so a target in the method zone counts as a
  // send.
  EXPECT_EQ(1, isSendReturnPC(callAt(code, at(e))));
  // The abort trampolines are called from compiled code too, but not by sends, so the target has
  // to be told apart from the send trampolines.
  EXPECT_EQ(0, isSendReturnPC(callAt(code, methodAbortTrampolines[0])));
  EXPECT_EQ(0, isSendReturnPC(callAt(code, jeReturnToInterpreterTrampoline)));
  code[0] = 0xE9;
  EXPECT_EQ(0, isSendReturnPC(at(code) + 5)) << "a jump is not a call";
}

// Walks each routine's instructions as objdump reads them, following ESP from
// the points where it is known (the switch to CStackPointer, which is 16-byte
// aligned; the entry of the primitive returns, which run on it), and checks
// every call out of the code zone.
TEST_F(CodeZoneTest, EveryCallIntoCHasTheStackSixteenByteAligned) {
  const std::vector<Disassembled> lines = disassemble(codeBase, methodZoneBase);
  ASSERT_FALSE(lines.empty());
  // The exact text of the switch to the C stack, with the variable's address as it appears in the
  // code.
  const std::string cStack = "mov " + hex(at(&CStackPointer)) + ",%esp";
  const std::regex adjust(R"(^(sub|add) \$0x([0-9a-f]+),%esp$)");
  const std::regex callOut(R"(^call 0x([0-9a-f]+)$)");
  const std::set<std::string> enteredOnCStack = {"jePrimReturnEnterJexCode", "jePrimReturnEnterJexCodeProfiling"};
  std::map<std::string, int> callsChecked;
  bool known = false;
  long offset = 0;
  const char* current = nullptr;
  for (const Disassembled& l : lines) {
    const char* name = codeEntryNameFor(l.address);
    ASSERT_NE(nullptr, name) << hex(l.address);
    // A new routine begins here. What was known about ESP in the one before must not carry over.
    if (codeEntryFor(l.address) == l.address) {
      current = name;
      known = enteredOnCStack.count(name) != 0;
      offset = 0;
    }
    std::smatch m;
    // The order of the branches matters: this load and the sub and add forms also end in ",%esp",
    // so they must be recognised before the general test that takes such an instruction for a
    // return to the Smalltalk stack.
    if (l.text == cStack) {
      known = true;
      offset = 0;
    } else if (l.text.rfind("push ", 0) == 0) {
      offset -= 4;
    } else if (l.text.rfind("pop ", 0) == 0) {
      offset += 4;
    } else if (std::regex_match(l.text, m, adjust)) {
      long n = std::stol(m[2].str(), nullptr, 16);
      // Offsets count down from the aligned C stack pointer. In jeReturnToInterpreterTrampoline,
      // sub $0xc gives -12 and push gives -16, so the call is aligned; the add of 4 after it gives
      // -12.
      offset += m[1].str() == "sub" ? -n : n;
    } else if (l.text.size() > 5 && l.text.compare(l.text.size() - 5, 5, ",%esp") == 0) {
      known = false;  // back on the Smalltalk stack
    } else if (l.text.rfind("ret", 0) == 0 || l.text.rfind("jmp", 0) == 0) {
      known = false;  // what follows is reached by a jump
    } else if (std::regex_match(l.text, m, callOut)) {
      uvlIntptr_t target = std::stoul(m[1].str(), nullptr, 16);
      if (target >= codeBase && target < limitAddress) continue;  // a trampoline: it switches stacks itself
      EXPECT_TRUE(known) << current << ": call at " << hex(l.address) << " with ESP unknown";
      // In C++ the remainder of a negative offset is 0 just for multiples of 16: -16 passes and
      // -12 fails.
      EXPECT_EQ(0, offset % 16) << current << ": call at " << hex(l.address) << " with ESP at " << offset;
      callsChecked[current]++;
    }
  }
  // Routines that stay within generated code. Listing them makes a missing call elsewhere an
  // error.
  const std::set<std::string> noCallIntoC = {
      "jeCheckFeaturesFunction", "jeGetFP", "jeGetSP", "jeCaptureCStackPointers", "jeStoreCheckContextReceiver",
      "jeSmallMethodContext", "jeSmallBlockContext", "jeSmallFullBlockContext", "jeLargeMethodContext",
      "jeLargeBlockContext", "jeLargeFullBlockContext", "jeEnterJexCodePopReceiverReg", "jeCallJexCodePopReceiverReg",
      "jeCallJexCodePopReceiverAndClassRegs", "jeCallJexCodePopReceiverArg0Regs",
      "jeCallJexCodePopReceiverArg1Arg0Regs", "jeCallPIC0Args", "jeCallPIC1Args", "jeCallPIC2Args"};
  // Stops before the closing pair, which names no routine. The check that the others made a call
  // keeps the walk above from passing because it recognised none.
  for (vlInt i = 0; i + 1 < NumTrampolines; i++) {
    const char* name = reinterpret_cast<const char*>(trampolineAddresses[2 * i]);
    if (noCallIntoC.count(name)) EXPECT_EQ(0, callsChecked[name]) << name;
    else EXPECT_LE(1, callsChecked[name]) << name << " calls C";
  }
  EXPECT_EQ(2, callsChecked["jeMethodAbort1Args"]) << "the stack overflow and the miss";
  EXPECT_EQ(2, callsChecked["jePrimReturnEnterJexCodeProfiling"]) << "the tick and the failure";
}

// The small routines in full, as objdump reads them.
TEST_F(CodeZoneTest, LeafRoutinesAndEnilopmartsReadAsDesigned) {
  const std::string sp = hex(at(&stackPointer)), fp = hex(at(&framePointer));
  // The return to the Smalltalk stack, shared by the routines below that enter compiled code or
  // come back from C.
  const std::string load = "mov " + sp + ",%esp; mov " + fp + ",%ebp; ";
  // The entry routines pop the registers that the caller left on the Smalltalk stack, and their
  // ret then takes the address to enter. jeCallPIC2Args instead pops its target into EAX and the
  // return address into EBX, and pushes EBX again before the jump, so the code it enters finds its
  // return address on top.
  const std::map<std::string, std::string> expected = {
      {"jeCheckFeaturesFunction", "push %edx; push %ecx; push %ebx; mov $0x1,%eax; cpuid; mov %edx,%eax; pop %ebx; "
                                  "pop %ecx; pop %edx; ret"},
      {"jeGetFP", "mov %ebp,%eax; ret"},
      {"jeGetSP", "lea 0x4(%esp),%eax; ret"},
      {"jeCaptureCStackPointers", "mov %ebp," + hex(at(&CFramePointer)) + "; lea 0x4(%esp),%eax; mov %eax," +
                                      hex(at(&CStackPointer)) + "; ret"},
      {"jeEnterJexCodePopReceiverReg", load + "pop %edx; ret"},
      {"jeCallJexCodePopReceiverAndClassRegs", load + "pop %ecx; pop %edx; ret"},
      {"jeCallJexCodePopReceiverArg1Arg0Regs", load + "pop %edi; pop %esi; pop %edx; ret"},
      {"jeCallPIC2Args", load + "pop %ecx; pop %eax; pop %ebx; pop %edi; pop %esi; pop %edx; push %ebx; jmp *%eax"},
      {"jeReturnToInterpreterTrampoline",
       "mov %ebp," + fp + "; mov %esp," + sp + "; mov " + hex(at(&CStackPointer)) + ",%esp; mov " +
           hex(at(&CFramePointer)) + ",%ebp; sub $0xc,%esp; push %edx; call " +
           hex(at(reinterpret_cast<void*>(&jeReturnToInterpreter))) + "; add $0x4,%esp; " + load + "ret"},
  };
  const std::vector<Disassembled> lines = disassemble(codeBase, methodZoneBase);
  std::map<std::string, std::string> read;
  for (const Disassembled& l : lines) {
    const char* name = codeEntryNameFor(l.address);
    // int3 fills the gaps up to the next multiple of 8 and would otherwise count as the end of the
    // routine before.
    if (!name || l.text == "int3") continue;
    std::string& text = read[name];
    text += (text.empty() ? "" : "; ") + l.text;
  }
  // A routine that was not read at all yields an empty string here and so fails the comparison.
  for (const auto& [name, text] : expected) EXPECT_EQ(text, read[name]) << name;
}
