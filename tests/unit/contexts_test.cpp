// Contexts and frames: marrying, divorcing and widowing on frames built by
// hand on a stack page, with methods, receivers and machine-code records
// fabricated in a small heap; the frames a stack overflow moves; and an
// interpreter frame rewritten as a machine-code frame.
#include "vm/exec/contexts.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "jit/jexit.h"
#include "test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/exec/frames.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/exec/returns.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"
#include "vm/exec/switch_to_machine_code.h"

namespace {

constexpr vlInt CompiledMethodClassIndex = 40;
constexpr vlInt PlainClassIndex = 41;
constexpr uvlInt RegionBytes = 8 * 1024 * 1024;
constexpr uvlInt CodeBytes = 64 * 1024;

// Addresses are narrowed to the 32-bit word that slots and stack entries hold, so the mapping and
// the stack zone must lie where an address fits in a vlInt.
inline vlInt oopAt(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }
inline vlInt wordAt(const char* address) { return *reinterpret_cast<const vlInt*>(address); }

// A heap laid out in a private mapping: a code area for fabricated
// machine-code records, then new space; a stack zone of a few pages.
class ContextsTest : public ::testing::Test {
 protected:
  char* region = nullptr;
  std::vector<char> zoneStorage;
  char* code = nullptr;
  vlInt savedHeapBase = 0;

  void SetUp() override {
    region = static_cast<char*>(mmap(nullptr, RegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(region));
    code = region;
    // heapBase is a global that outlives the test, so TearDown puts the old value back.
    savedHeapBase = heapBase;
    numStackPages = 6;
    edenBytes = 2 * 1024 * 1024;
    // The heap starts 64 KB into the mapping. Fabricated records therefore lie below heapBase, and
    // a method whose slot 0 holds such an address can be told from one that still holds its
    // header.
    heapBase = setHeapBasememoryLimitendOfMemory(oopAt(region + CodeBytes), oopAt(region + RegionBytes),
                                                 oopAt(region + RegionBytes));
    initializeNewSpaceVariables();
    // nil has to be the first object made, because the helpers below fill literals, context fields
    // and frame slots with nilObj.
    nilObj = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
    zoneStorage.assign(stackZoneBytes(6, 2048) + 16, 0);
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: an address ending in
    // 0x8 moves up by 8. The 16 spare bytes allocated above leave room for the shift.
    char* zone = reinterpret_cast<char*>((reinterpret_cast<uvlIntptr_t>(zoneStorage.data()) + 15) & ~static_cast<uvlIntptr_t>(15));
    initializeStackPagesAt(zone, 6, 2048, 972);
    // The interpreter's registers are cleared so that no page or frame of an earlier test passes
    // for the running one.
    stackPage = nullptr;
    stackLimit = nullptr;
    framePointer = nullptr;
    stackPointer = nullptr;
    instructionPointer = 0;
    // Nothing is executed at these addresses, and the mapping is not executable. They need only
    // differ from one another and lie below the first record, at 0x1000, so that a stored return
    // address shows which routine was chosen.
    jeBaseFrameReturnTrampoline = reinterpret_cast<uvlIntptr_t>(code + 0x100);
    jeReturnToInterpreterTrampoline = reinterpret_cast<uvlIntptr_t>(code + 0x110);
    jeCannotResumeTrampoline = reinterpret_cast<uvlIntptr_t>(code + 0x120);
  }

  // One test calls this and SetUp again between its cases, so the pair must work more than once on
  // the same fixture. The page pointers are cleared because the next SetUp, or another test,
  // replaces the storage behind them.
  void TearDown() override {
    munmap(region, RegionBytes);
    heapBase = savedHeapBase;
    pages = nullptr;
    stackPage = nullptr;
    mostRecentlyUsedPage = nullptr;
  }

  // The slots follow the order of the list, so callers write a closure as outer context, start pc
  // and argument count, and a process with its suspended context in slot 1.
  vlInt object(std::initializer_list<vlInt> slots) {
    vlInt obj = allocateNewSpaceSlotsformatclassIndex(static_cast<vlInt>(slots.size()), NonIndexablePointerFormat, PlainClassIndex);
    vlInt i = 0;
    for (vlInt s : slots) storePointerUncheckedofObjectwithValue(i++, obj, s);
    return obj;
  }

  // A compiled method with the given counts; its bytecodes are 15 bytes of
  // zeros, or a callPrimitive of primitive 60 first, and a return.
  vlInt compiledMethod(vlInt numArgs, vlInt numTemps, vlInt numLiterals, bool primitive = false, bool large = false) {
    // The literal count sits in the low bits, the primitive flag in bit 16, the large-context flag
    // in bit 17, the temporaries from bit 18 and the arguments from bit 24. numTemps includes the
    // arguments: 2 arguments and 4 temporaries leave two temporaries of the method's own.
    vlInt header = numLiterals | (primitive ? 1 << 16 : 0) | (large ? 1 << 17 : 0) | (numTemps << 18) | (numArgs << 24);
    // One slot for the header, one for each literal, and four slots that give the 16 bytes of
    // bytecodes.
    vlInt slots = 1 + numLiterals + 4;
    vlInt m = allocateNewSpaceSlotsformatclassIndex(slots, FirstCompiledMethodFormat, CompiledMethodClassIndex);
    storePointerUncheckedofObjectwithValue(0, m, integerObjectOf(header));
    for (vlInt i = 1; i <= numLiterals; i++) storePointerUncheckedofObjectwithValue(i, m, nilObj);
    // The bytecodes follow the 8-byte object header, the method header slot and the literals. With
    // one literal they start at m + 8 + 4 * 2 = m + 16.
    char* bytecodes = reinterpret_cast<char*>(static_cast<uvlIntptr_t>(m)) + 8 + 4 * (numLiterals + 1);
    // Pushes of nil, then a return: well-formed bytecodes that name no
    // receiver field, so that a context of the method may be resumed in
    // machine code on any receiver.
    std::memset(bytecodes, 115, 16);
    bytecodes[15] = 120;
    if (primitive) {
      bytecodes[0] = static_cast<char>(139);
      bytecodes[1] = 60;
    }
    return m;
  }

  // A machine-code record for the method at offset in the code area; the
  // method's slot 0 then points to it, as for a compiled method.
  JexMethod* jexMethodFor(vlInt methodObj, uvlInt offset, uvlInt stackCheckOffset = 0x20) {
    // The caller picks offsets so that the records it uses at once do not overlap and stay within
    // the 64 KB of the code area.
    auto* jm = reinterpret_cast<JexMethod*>(code + offset);
    std::memset(jm, 0, sizeof(JexMethod));
    // The argument count is read while slot 0 still holds the method header, before the last store
    // here replaces it.
    jm->numArgs = static_cast<uint8_t>(argumentCountOf(methodObj));
    entryTypeAndFlagsput(jm, EntryMethod, 0);
    jexStackCheckAndFlagsput(jm, stackCheckOffset, 0);
    // The size covers the block headers that tests place at 0x80 and 0x100, and the resume
    // addresses they use inside the record.
    jm->entrySize = 0x400;
    jm->methodObject = methodObj;
    // The header must be saved before slot 0 is overwritten with the record's address. In the
    // other order the record would keep its own address as the header, and the counts would be
    // lost.
    jm->methodHeader = fetchPointerofObject(0, methodObj);
    storePointerUncheckedofObjectwithValue(0, methodObj, oopAt(jm));
    return jm;
  }

  // A block header lies inside the record of its home method. homeOffset is the distance back to
  // that record, which is how a frame that names only the block leads to the method object.
  JexBlockHeader* blockHeaderIn(JexMethod* home, uvlInt offset, vlInt numArgs) {
    auto* bh = reinterpret_cast<JexBlockHeader*>(reinterpret_cast<char*>(home) + offset);
    std::memset(bh, 0, sizeof(JexBlockHeader));
    bh->homeOffset = static_cast<uint16_t>(offset);
    bh->numArgs = static_cast<uint8_t>(numArgs);
    entryTypeAndFlagsput(bh, EntryBlock, 0);
    return bh;
  }
};

// Pushes frames on a page the way sends build them.
struct Frames {
  StackPage* page;
  char* sp;
  // The stack grows down from baseAddress. That word holds the caller's context, the word below it
  // the base frame's own context, and the first receiver lands at baseAddress - 8.
  explicit Frames(StackPage* p, vlInt callerContext) : page(p), sp(p->baseAddress) {
    *reinterpret_cast<vlInt*>(sp) = callerContext;
    push(0);  // the base frame's own context, filled in when it is married
  }
  void push(vlInt value) {
    sp -= 4;
    *reinterpret_cast<vlInt*>(sp) = value;
  }
  // These words are common to both frame layouts. The returned address is the new frame pointer,
  // which points at the saved caller frame pointer; a null callerFP makes it a base frame.
  char* head(vlInt receiverOrClosure, const std::vector<vlInt>& args, uvlInt returnAddress, char* callerFP) {
    push(receiverOrClosure);
    for (vlInt a : args) push(a);
    push(static_cast<vlInt>(returnAddress));
    push(oopAt(callerFP));
    return sp;
  }
  // Below the frame pointer come method, context, flags, saved ip and receiver, then temporaries
  // and stack values. In a block activation the closure takes the receiver's place above the
  // arguments, while the receiver is still pushed below.
  char* interpreter(vlInt methodObj, vlInt receiver, const std::vector<vlInt>& args, uvlInt returnAddress,
                    char* callerFP, const std::vector<vlInt>& stack, vlInt closure = 0) {
    char* fp = head(closure ? closure : receiver, args, returnAddress, callerFP);
    push(methodObj);
    push(nilObj);
    push(iframeFlagsFor(static_cast<vlInt>(args.size()), false, closure != 0));
    // The saved ip stays 0 unless the frame calls machine code, because an interpreted callee
    // keeps its caller's ip as its return address.
    push(0);
    push(receiver);
    for (vlInt v : stack) push(v);
    return fp;
  }
  // This layout is two words shorter: it has no flags word and no saved ip. The flags are low bits
  // of the method field, which works because the records are aligned and leave those address bits
  // clear.
  char* machineCode(uvlInt methodField, vlInt receiver, const std::vector<vlInt>& args, uvlInt returnAddress,
                    char* callerFP, const std::vector<vlInt>& stack, vlInt closure = 0) {
    char* fp = head(closure ? closure : receiver, args, returnAddress, callerFP);
    push(static_cast<vlInt>(methodField));
    push(nilObj);
    push(receiver);
    for (vlInt v : stack) push(v);
    return fp;
  }
  // Leaves the page suspended: the head frame's resume pc at headSP.
  void suspend(char* headFP, char* baseFP, uvlInt resumePC) {
    // The resume pc becomes the top word, so the frame's last stack value is at headSP + 4. Calls
    // that want the frame's own stack pointer take sp before this push or add the 4.
    push(static_cast<vlInt>(resumePC));
    page->headSP = sp;
    page->headFP = headFP;
    page->baseFP = baseFP;
  }
};

TEST_F(ContextsTest, MarryingAFrameCopiesReceiverAndArgumentsOnly) {
  struct Case {
    bool large;
    vlInt expectedSlots;
  };
  for (Case c : {Case{false, SmallContextSlots}, Case{true, LargeContextSlots}}) {
    vlInt m = compiledMethod(2, 3, 1, false, c.large);
    vlInt receiver = object({});
    Frames f(&pages[1], nilObj);
    char* fp = f.interpreter(m, receiver, {integerObjectOf(11), integerObjectOf(12)}, 0, nullptr,
                             {integerObjectOf(13), integerObjectOf(14)});
    // Marrying wants the address of the top stack value, so sp is saved before suspend pushes the
    // resume pc below it.
    char* sp = f.sp;
    f.suspend(fp, fp, static_cast<uvlInt>(m) + 20);
    vlInt ctx = marryFrameSP(fp, sp);
    EXPECT_EQ(MethodContextClassIndex, classIndexOf(ctx));
    EXPECT_EQ(c.expectedSlots, numSlotsOf(ctx));
    // A word-aligned frame address plus 1 has the small integer tag, so the field is no object
    // pointer and yet gives back the frame when the 1 is removed.
    EXPECT_EQ(oopAt(fp) + 1, fetchPointerofObject(SenderIndex, ctx));
    EXPECT_EQ(1, fetchPointerofObject(InstructionPointerIndex, ctx));  // a base frame: caller FP 0, plus 1
    // The count is already 4, for two arguments and two stack values, although only the arguments
    // have been copied.
    EXPECT_EQ(integerObjectOf(4), fetchPointerofObject(StackPointerIndex, ctx));
    EXPECT_EQ(m, fetchPointerofObject(MethodIndex, ctx));
    EXPECT_EQ(nilObj, fetchPointerofObject(ClosureIndex, ctx));
    EXPECT_EQ(receiver, fetchPointerofObject(ReceiverIndex, ctx));
    // The six fixed fields take slots 0 to 5, so the first argument is slot 6.
    EXPECT_EQ(integerObjectOf(11), fetchPointerofObject(6, ctx));
    EXPECT_EQ(integerObjectOf(12), fetchPointerofObject(7, ctx));
    EXPECT_EQ(nilObj, fetchPointerofObject(8, ctx));  // temporaries wait for the divorce
    EXPECT_EQ(nilObj, fetchPointerofObject(9, ctx));
    EXPECT_TRUE(frameHasContext(fp));
    EXPECT_EQ(ctx, frameContext(fp));
    EXPECT_TRUE(isMarriedOrWidowedContext(ctx));
    EXPECT_EQ(0, isWidowedContext(ctx));
  }
}

TEST_F(ContextsTest, MarryingABlockFrameInMachineCodeFindsTheHomeMethod) {
  vlInt m = compiledMethod(0, 0, 2);
  JexMethod* jm = jexMethodFor(m, 0x1000);
  JexBlockHeader* bh = blockHeaderIn(jm, 0x80, 1);
  vlInt receiver = object({});
  vlInt closure = object({nilObj, integerObjectOf(21), integerObjectOf(1)});
  Frames f(&pages[2], nilObj);
  // The method field names the block header, not the method. The expected method object is reached
  // from the header at 0x80 back to the record, and from there to methodObject.
  char* fp = f.machineCode(oopAt(bh) | MFMethodFlagIsBlock, receiver, {integerObjectOf(5)}, 0, nullptr, {}, closure);
  f.suspend(fp, fp, oopAt(bh) + 0x10);
  // No value was pushed after the receiver, so the receiver's address is the stack pointer. The
  // count expected below is therefore 1, the argument alone.
  vlInt ctx = marryFrameSP(fp, fp + MFrameReceiverOffset);
  EXPECT_EQ(m, fetchPointerofObject(MethodIndex, ctx));
  EXPECT_EQ(closure, fetchPointerofObject(ClosureIndex, ctx));
  EXPECT_EQ(receiver, fetchPointerofObject(ReceiverIndex, ctx));
  EXPECT_EQ(integerObjectOf(1), fetchPointerofObject(StackPointerIndex, ctx));
  EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(6, ctx));
  EXPECT_TRUE(mframeHasContext(fp));
  EXPECT_TRUE(mframeIsBlockActivation(fp));
}

// A page of three frames: an interpreted base frame calling a machine-code
// method, which calls a block of its own in machine code (the head).
struct ThreeFrames {
  // The tests compare moved or rebuilt frames with these original addresses and pcs, so the struct
  // keeps them after the page itself has changed.
  vlInt baseMethod, mcMethod, baseReceiver, mcReceiver, closure, callerContext;
  JexMethod* jm;
  JexBlockHeader* bh;
  char *base, *mid, *head;
  uvlInt baseIP, midResume, headResume;
};

class DivorceTest : public ContextsTest {
 protected:
  ThreeFrames t{};
  StackPage* page = nullptr;

  void SetUp() override {
    // The heap, nil and the stack pages must exist before any method or frame is built on them.
    ContextsTest::SetUp();
    t.baseMethod = compiledMethod(1, 3, 2);
    t.mcMethod = compiledMethod(2, 2, 1);
    // Both machine-code frames wait at their stack checks, which map to the
    // bytecode pcs at which the method and the block start.
    t.jm = jexMethodFor(t.mcMethod, 0x2000, 0x60);
    t.bh = blockHeaderIn(t.jm, 0x100, 0);
    blockStackCheckAndInstVarsput(t.bh, 0x24, false);
    t.baseReceiver = object({});
    t.mcReceiver = object({});
    // The start pc of 40 is a made-up value, so a test that finds 40 knows it came from the
    // closure and was not computed from the method.
    t.closure = object({nilObj, integerObjectOf(40), integerObjectOf(0)});
    t.callerContext = object({});
    page = &pages[3];
    Frames f(page, t.callerContext);
    // The header slot and two literals put the bytecodes at m + 8 + 12 = m + 20, so this address
    // is m + 25.
    t.baseIP = static_cast<uvlInt>(t.baseMethod) + 8 + 4 * 3 + 5;  // a few bytes into the bytecodes
    t.midResume = reinterpret_cast<uvlIntptr_t>(t.jm) + 0x60;
    t.headResume = reinterpret_cast<uvlIntptr_t>(t.bh) + 0x24;
    t.base = f.interpreter(t.baseMethod, t.baseReceiver, {integerObjectOf(1)}, 0, nullptr,
                           {integerObjectOf(2), integerObjectOf(3), integerObjectOf(4)});
    // The base frame calls machine code, so its callee returns to the trampoline below. The
    // interpreter's real ip has to be kept in the caller's frame, or it would be lost.
    iframeSavedIPput(t.base, t.baseIP);
    t.mid = f.machineCode(oopAt(t.jm), t.mcReceiver, {integerObjectOf(5), integerObjectOf(6)},
                          jeReturnToInterpreterTrampoline, t.base, {integerObjectOf(7)});
    // A machine-code caller needs no trampoline: the block returns straight to the address at
    // which the method resumes.
    t.head = f.machineCode(oopAt(t.bh) | MFMethodFlagIsBlock, t.mcReceiver, {}, t.midResume, t.mid,
                           {integerObjectOf(8), integerObjectOf(9)}, t.closure);
    f.suspend(t.head, t.base, t.headResume);
    markStackPageMostRecentlyUsed(page);
  }

  vlInt slot(vlInt index, vlInt ctx) { return fetchPointerofObject(index, ctx); }
};

TEST_F(DivorceTest, DivorceTurnsEveryFrameIntoASingleContext) {
  // The callee's receiver was pushed directly below the caller's last stack value, so one word
  // above it is the caller's stack pointer. The same expression is used for each frame that is not
  // the head.
  vlInt marriedMid = marryFrameSP(t.mid, t.head + frameStackedReceiverOffset(t.head) + 4);
  uvlLong divorcesBefore = statStackPageDivorce;
  divorceFramesIn(page);
  EXPECT_EQ(divorcesBefore + 1, statStackPageDivorce);
  EXPECT_TRUE(isFreeStackPage(page));

  // The page is free now, but its words have not been overwritten. The context slots can still be
  // read until the page is used again.
  vlInt headCtx = frameContext(t.head);
  vlInt midCtx = frameContext(t.mid);
  vlInt baseCtx = frameContext(t.base);
  EXPECT_EQ(marriedMid, midCtx) << "an existing marriage is kept";
  EXPECT_EQ(midCtx, slot(SenderIndex, headCtx));
  EXPECT_EQ(baseCtx, slot(SenderIndex, midCtx));
  // Each context now names its sender as an object, where a married one held a tagged frame
  // address.
  EXPECT_EQ(t.callerContext, slot(SenderIndex, baseCtx)) << "the base frame's sender is the page's base word";

  // Every pc is a bytecode pc: a machine-code frame's is mapped as its
  // context leaves the frame, so that no single context names machine code
  // a compaction may free (the method's start after its one literal, the
  // block's start pc).
  EXPECT_EQ(integerObjectOf(static_cast<vlInt>(t.baseIP - t.baseMethod) - 6), slot(InstructionPointerIndex, baseCtx));
  // The header slot and one literal take 8 bytes, and pcs count bytes from 1, so the first
  // bytecode is at pc 9.
  EXPECT_EQ(integerObjectOf(4 * 1 + 5), slot(InstructionPointerIndex, midCtx));
  EXPECT_EQ(integerObjectOf(40), slot(InstructionPointerIndex, headCtx));

  // Arguments, temporaries and stack values, with stackp counting them.
  EXPECT_EQ(integerObjectOf(4), slot(StackPointerIndex, baseCtx));
  for (vlInt i = 0; i < 4; i++) EXPECT_EQ(integerObjectOf(i + 1), slot(6 + i, baseCtx)) << i;
  // Two arguments, 5 and 6, and the stack value 7 make 3. They lie on either side of the frame
  // pointer but fill consecutive slots of the context.
  EXPECT_EQ(integerObjectOf(3), slot(StackPointerIndex, midCtx));
  for (vlInt i = 0; i < 3; i++) EXPECT_EQ(integerObjectOf(i + 5), slot(6 + i, midCtx)) << i;
  EXPECT_EQ(integerObjectOf(2), slot(StackPointerIndex, headCtx));
  EXPECT_EQ(t.closure, slot(ClosureIndex, headCtx));
  EXPECT_EQ(t.mcMethod, slot(MethodIndex, headCtx));
}

TEST_F(DivorceTest, RebuildingDivorcedContextsGivesBackTheFrames) {
  divorceFramesIn(page);
  vlInt headCtx = frameContext(t.head);
  vlInt midCtx = frameContext(t.mid);
  vlInt baseCtx = frameContext(t.base);
  // original is the frame before the divorce and resumePC the address it waited at. Together they
  // say what the rebuilt frame must look like.
  struct Case {
    const char* name;
    vlInt ctx;
    char* original;
    uvlInt resumePC;
  };
  const Case cases[] = {
      {"interpreted base", baseCtx, t.base, t.baseIP},
      {"machine-code method", midCtx, t.mid, t.midResume},
      {"machine-code block", headCtx, t.head, t.headResume},
  };
  // A context the image gave a machine-code pc (in each pc's encoding: method
  // offset, block offset) is rebuilt as the machine-code frame it names.
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, midCtx, integerObjectOf(-0x60));
  // The upper half holds the block's offset in units of 8, negated, and the lower half the negated
  // offset within the block. -0x100 / 8 is -32, giving 0xFFE00000, and -0x24 gives 0xFFDC, so the
  // pc is 0xFFE0FFDC.
  vlInt blockPC = ((-0x100 / 8) * 0x10000) | (static_cast<vlInt>(-0x24) & 0xFFFF);
  // The limit separates the two encodings: a block pc lies below it, while a method pc such as
  // -0x60 is just a small negative offset.
  EXPECT_LT(blockPC, BlockPCEncodingLimit);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, headCtx, integerObjectOf(blockPC));
  // The expected values are read from the page that the divorce freed, so they hold only as long
  // as no rebuilt frame is placed there.
  for (const Case& c : cases) {
    // The sender is read first, because rebuilding marries the context again and replaces this
    // field with a tagged frame address.
    vlInt sender = slot(SenderIndex, c.ctx);
    StackPage* rebuilt = makeBaseFrameFor(c.ctx);
    char* fp = rebuilt->baseFP;
    EXPECT_EQ(fp, rebuilt->headFP) << c.name;
    EXPECT_EQ(c.resumePC, static_cast<uvlInt>(wordAt(rebuilt->headSP))) << c.name;
    EXPECT_EQ(jeBaseFrameReturnTrampoline, frameReturnAddress(fp)) << c.name;
    EXPECT_TRUE(isBaseFrame(fp)) << c.name;
    EXPECT_EQ(sender, wordAt(rebuilt->baseAddress)) << c.name;
    EXPECT_EQ(c.ctx, wordAt(rebuilt->baseAddress - 4)) << c.name;
    EXPECT_EQ(c.ctx, frameContext(fp)) << c.name;
    EXPECT_TRUE(frameHasContext(fp)) << c.name;
    EXPECT_EQ(isMachineCodeFrame(c.original), isMachineCodeFrame(fp)) << c.name;
    EXPECT_EQ(frameIsBlockActivation(c.original), frameIsBlockActivation(fp)) << c.name;
    // A machine-code frame carries its has-context bit in the method field, so the bit is added to
    // the expected value. An interpreter frame's method field must come back unchanged.
    EXPECT_EQ(frameMethodField(c.original) | (isMachineCodeFrame(fp) ? MFMethodFlagHasContext : 0), frameMethodField(fp))
        << c.name;
    if (!isMachineCodeFrame(fp)) {
      EXPECT_EQ(iframeFlags(c.original), iframeFlags(fp)) << c.name;
    }
    EXPECT_EQ(frameStackedReceiver(c.original), frameStackedReceiver(fp)) << c.name;
    EXPECT_EQ(frameReceiver(c.original), frameReceiver(fp)) << c.name;
    vlInt depth = fetchStackPointerOf(c.ctx);
    // The word at headSP is the resume pc, which is no stack value, so the count starts one word
    // above it.
    EXPECT_EQ(depth, stackPointerIndexForFrameWithSP(fp, rebuilt->headSP + 4)) << c.name;
    for (vlInt i = 0; i < depth; i++) EXPECT_EQ(frameTemporary(c.original, i), frameTemporary(fp, i)) << c.name << " " << i;
    // Married again to the new frame, which is a base frame.
    EXPECT_EQ(oopAt(fp) + 1, slot(SenderIndex, c.ctx)) << c.name;
    EXPECT_EQ(1, slot(InstructionPointerIndex, c.ctx)) << c.name;
    markStackPageMostRecentlyUsed(rebuilt);
  }
  EXPECT_EQ(t.callerContext, wordAt(stackPageFor(frameOfMarriedContext(baseCtx))->baseAddress));
}

TEST_F(DivorceTest, WidowedContextsLoseSenderAndPcAndKeepTheRest) {
  vlInt midCtx = marryFrameSP(t.mid, t.head + frameStackedReceiverOffset(t.head) + 4);
  EXPECT_EQ(0, isWidowedContext(midCtx));
  EXPECT_TRUE(checkIsStillMarriedContextcurrentFP(midCtx, nullptr));

  // Each bereave function breaks one of the conditions that tie the context to its frame and
  // leaves the others alone, so each check is exercised by itself.
  struct Case {
    const char* name;
    void (*bereave)(ThreeFrames& frames, StackPage* page);
  };
  const Case cases[] = {
      {"its page was freed", [](ThreeFrames&, StackPage* p) { freeStackPageNoAssert(p); }},
      {"it returned: the head is now its caller",
       [](ThreeFrames& frames, StackPage* p) {
         // The stack grows down, so with the base frame as head and headSP above mid's frame
         // pointer, mid lies in the unused part of the page.
         p->headFP = frames.base;
         p->headSP = frames.mid + 12;
       }},
      {"another frame took its place",
       [](ThreeFrames& frames, StackPage*) {
         // This is the state of a new frame at the same address that has not been married: the
         // address still fits, but the frame claims no context.
         frameMethodFieldput(frames.mid, frameMethodField(frames.mid) & ~MFMethodFlagHasContext);
       }},
      {"its slot holds another context", [](ThreeFrames& frames, StackPage*) { frameContextput(frames.mid, nilObj); }},
      {"its caller changed", [](ThreeFrames& frames, StackPage*) { frameCallerFPput(frames.mid, frames.mid + 64); }},
  };
  bool first = true;
  for (const Case& c : cases) {
    // The fixture has already prepared the first case. Later ones start from a new heap and page,
    // since the previous case left its damage behind.
    if (!first) {
      TearDown();
      SetUp();
      // The old context went with the unmapped heap, so mid of the new page is married again
      // before anything is read.
      midCtx = marryFrameSP(t.mid, t.head + frameStackedReceiverOffset(t.head) + 4);
    }
    first = false;
    c.bereave(t, page);
    // The order of these three checks matters. The first two leave the context as it is, while
    // isWidowedContext writes nil into sender and pc, after which the context no longer counts as
    // married or widowed.
    EXPECT_FALSE(checkIsStillMarriedContextcurrentFP(midCtx, nullptr)) << c.name;
    EXPECT_TRUE(isMarriedOrWidowedContext(midCtx)) << c.name << ": the stricter test changes nothing";
    EXPECT_EQ(1, isWidowedContext(midCtx)) << c.name;
    EXPECT_EQ(nilObj, slot(SenderIndex, midCtx)) << c.name;
    EXPECT_EQ(nilObj, slot(InstructionPointerIndex, midCtx)) << c.name;
    EXPECT_EQ(t.mcMethod, slot(MethodIndex, midCtx)) << c.name;
    EXPECT_EQ(t.mcReceiver, slot(ReceiverIndex, midCtx)) << c.name;
    // The argument was copied when the frame was married, so it outlives the frame.
    EXPECT_EQ(integerObjectOf(5), slot(6, midCtx)) << c.name;
    EXPECT_FALSE(isLiveContext(midCtx)) << c.name << ": a widow with a nil pc cannot be resumed";
  }
}

TEST_F(ContextsTest, ASmallIntegerSenderOutsideTheZoneReadsAsWidowed) {
  vlInt m = compiledMethod(0, 0, 0);
  vlInt ctx = allocateNewSpaceSlotsformatclassIndex(SmallContextSlots, IndexablePointerFormat, MethodContextClassIndex);
  for (vlInt i = 0; i < SmallContextSlots; i++) storePointerUncheckedofObjectwithValue(i, ctx, nilObj);
  storePointerUncheckedofObjectwithValue(MethodIndex, ctx, m);
  // Each value carries the small integer tag. The last one gives an address two bytes above the
  // low end of the first page, where no frame can be, since frames consist of 4-byte words.
  for (vlInt sender : {integerObjectOf(12345), integerObjectOf(-7), oopAt(pages) + 1, oopAt(pages[0].lastAddress) + 3}) {
    storePointerUncheckedofObjectwithValue(SenderIndex, ctx, sender);
    // The pc is set to a valid number again in each round, so the false answer must come from the
    // sender and not from a nil pc.
    storePointerUncheckedofObjectwithValue(InstructionPointerIndex, ctx, integerObjectOf(5));
    EXPECT_FALSE(isLiveContext(ctx)) << sender;
    EXPECT_EQ(nilObj, fetchPointerofObject(SenderIndex, ctx)) << sender;
  }
}

TEST_F(DivorceTest, MovingFramesMakesTheOldestMovedFrameABaseFrame) {
  // Only base and head are married beforehand. The move itself has to marry mid, which needs a
  // context as the new base frame.
  vlInt baseCtx = marryFrameSP(t.base, t.mid + frameStackedReceiverOffset(t.mid) + 4);
  vlInt headCtx = marryFrameSP(t.head, page->headSP + 4);
  StackPage* fresh = &pages[5];
  // The move gives the old page a new head, so its stack pointer is saved for the comparison
  // below.
  char* oldHeadSP = page->headSP;
  char* newMid = moveFramesInthroughtoPage(page, t.mid, fresh);
  vlInt midCtx = frameContext(newMid);

  EXPECT_EQ(newMid, fresh->baseFP);
  EXPECT_TRUE(isBaseFrame(newMid));
  EXPECT_EQ(jeBaseFrameReturnTrampoline, frameReturnAddress(newMid));
  EXPECT_EQ(baseCtx, wordAt(fresh->baseAddress)) << "the caller's context is the new page's base word";
  EXPECT_EQ(midCtx, wordAt(fresh->baseAddress - 4));
  // The new page has the layout of a page built from scratch: the caller's context, the frame's
  // own context, then the stacked receiver 8 bytes below baseAddress.
  EXPECT_EQ(fresh->baseAddress - 8, newMid + frameStackedReceiverOffset(newMid));
  // All moved words shift by the same distance, so one delta predicts the new head frame and its
  // stack pointer.
  vlInt delta = static_cast<vlInt>(newMid - t.mid);
  EXPECT_EQ(t.head + delta, fresh->headFP);
  EXPECT_EQ(oldHeadSP + delta, fresh->headSP);
  EXPECT_EQ(t.headResume, static_cast<uvlInt>(wordAt(fresh->headSP)));
  EXPECT_EQ(newMid, frameCallerFP(fresh->headFP)) << "saved frame pointers are relocated";
  EXPECT_EQ(oopAt(fresh->headFP) + 1, fetchPointerofObject(SenderIndex, headCtx));
  // A married context holds its caller's frame address in the pc field. It must be corrected
  // together with the sender, otherwise the context would read as widowed.
  EXPECT_EQ(oopAt(newMid) + 1, fetchPointerofObject(InstructionPointerIndex, headCtx));
  EXPECT_EQ(oopAt(newMid) + 1, fetchPointerofObject(SenderIndex, midCtx));
  EXPECT_EQ(1, fetchPointerofObject(InstructionPointerIndex, midCtx));
  for (vlInt i = 0; i < 3; i++) EXPECT_EQ(integerObjectOf(i + 5), frameTemporary(newMid, i));

  // The interpreted caller stays behind as its page's head, resuming through
  // the trampoline with its real pc kept in its frame.
  EXPECT_EQ(t.base, page->headFP);
  // The old page now ends where mid's receiver stood, and the base frame's resume pc takes that
  // word. The four values above it remain the base frame's stack.
  EXPECT_EQ(t.mid + frameStackedReceiverOffset(t.mid), page->headSP);
  EXPECT_EQ(jeReturnToInterpreterTrampoline, static_cast<uvlInt>(wordAt(page->headSP)));
  EXPECT_EQ(t.baseIP, iframeSavedIP(t.base));
  EXPECT_EQ(0, isWidowedContext(baseCtx));
  EXPECT_EQ(0, isWidowedContext(midCtx));
  EXPECT_EQ(0, isWidowedContext(headCtx));
  EXPECT_EQ(4, stackPointerIndexForFrame(t.base));
}

TEST_F(DivorceTest, MarriedContextFieldsAreReadThroughTheFrame) {
  vlInt midCtx = marryFrameSP(t.mid, t.head + frameStackedReceiverOffset(t.head) + 4);
  vlInt baseCtx = marryFrameSP(t.base, t.mid + frameStackedReceiverOffset(t.mid) + 4);
  // Another page is current: this one is suspended.
  stackPage = &pages[0];
  // With no running frame the reads must find each frame's stack pointer from the suspended page,
  // not from the interpreter's registers.
  framePointer = nullptr;
  stackPointer = nullptr;
  EXPECT_EQ(baseCtx, externalInstVarofContext(SenderIndex, midCtx));
  EXPECT_EQ(t.callerContext, externalInstVarofContext(SenderIndex, baseCtx));
  EXPECT_EQ(integerObjectOf(static_cast<vlInt>(t.baseIP - t.baseMethod) - 6),
            externalInstVarofContext(InstructionPointerIndex, baseCtx));
  EXPECT_EQ(integerObjectOf(3), externalInstVarofContext(StackPointerIndex, midCtx));
  EXPECT_EQ(integerObjectOf(4), externalInstVarofContext(StackPointerIndex, baseCtx));
  // Slot 8 is the third value, 7. Marrying copied only the two arguments, so the context's own
  // slot still holds nil and the value can come only from the frame.
  EXPECT_EQ(integerObjectOf(7), fetchPointerofMarriedContext(8, midCtx));
  EXPECT_EQ(nilObj, fetchPointerofMarriedContext(9, midCtx)) << "beyond the frame's stack";
  EXPECT_EQ(t.mcReceiver, externalInstVarofContext(ReceiverIndex, midCtx));
  // The caller of the head frame is married on demand.
  vlInt headCtx = marryFrameSP(t.head, page->headSP + 4);
  EXPECT_EQ(midCtx, externalInstVarofContext(SenderIndex, headCtx));

  // The same fields as the path-finding primitive sees them, frame by frame.
  EXPECT_EQ(baseCtx, fieldofFrame(SenderIndex, t.mid));
  EXPECT_EQ(t.callerContext, fieldofFrame(SenderIndex, t.base));
  EXPECT_EQ(t.mcMethod, fieldofFrame(MethodIndex, t.head)) << "a block's home method";
  EXPECT_EQ(t.baseMethod, fieldofFrame(MethodIndex, t.base));
  EXPECT_EQ(t.closure, fieldofFrame(ClosureIndex, t.head));
  EXPECT_EQ(nilObj, fieldofFrame(ClosureIndex, t.mid));
  EXPECT_EQ(t.mcReceiver, fieldofFrame(ReceiverIndex, t.mid));
  EXPECT_EQ(integerObjectOf(6), fieldofFrame(CtxtTempFrameStart + 1, t.mid));
  // Indexes count arguments and temporaries together: the base frame holds 1, 2, 3, 4, so
  // CtxtTempFrameStart + 2 reads 3.
  EXPECT_EQ(integerObjectOf(3), fieldofFrame(CtxtTempFrameStart + 2, t.base));

  // A copy holds the frame's current state, as a single context.
  vlInt copy = cloneContext(baseCtx);
  // The copy belongs to no frame, so its sender must be the real context and not the tagged frame
  // address that baseCtx holds.
  EXPECT_EQ(t.callerContext, fetchPointerofObject(SenderIndex, copy));
  EXPECT_EQ(integerObjectOf(4), fetchPointerofObject(StackPointerIndex, copy));
  for (vlInt i = 0; i < 4; i++) EXPECT_EQ(integerObjectOf(i + 1), fetchPointerofObject(6 + i, copy)) << i;

  // After the page is gone the same reads answer nil for sender and pc.
  freeStackPageNoAssert(page);
  EXPECT_EQ(nilObj, externalInstVarofContext(SenderIndex, baseCtx));
  EXPECT_EQ(nilObj, externalInstVarofContext(InstructionPointerIndex, baseCtx));
  // The receiver still answers after the page is freed, because marrying stored it in the context
  // itself.
  EXPECT_EQ(t.baseReceiver, externalInstVarofContext(ReceiverIndex, baseCtx));
}

TEST_F(DivorceTest, StoringTheSenderOfANonBaseFrameMovesItToAFreshPage) {
  vlInt midCtx = marryFrameSP(t.mid, t.head + frameStackedReceiverOffset(t.head) + 4);
  // An ordinary object serves as sender: the store only has to put it in the page's base word, and
  // nothing here returns to it.
  vlInt newSender = object({});
  stackPage = &pages[0];
  markStackPageMostRecentlyUsed(stackPage);
  // Within a page the sender is simply the frame above, which cannot be replaced. A base frame has
  // a word for its caller's context, so mid and the head above it move to a page where mid is the
  // base frame.
  externalInstVarofContextput(SenderIndex, midCtx, newSender);
  EXPECT_EQ(0, isWidowedContext(midCtx));
  char* newMid = frameOfMarriedContext(midCtx);
  StackPage* fresh = stackPageFor(newMid);
  EXPECT_NE(page, fresh);
  EXPECT_EQ(newMid, fresh->baseFP);
  EXPECT_EQ(newSender, wordAt(fresh->baseAddress));
  EXPECT_EQ(newSender, externalInstVarofContext(SenderIndex, midCtx));
  EXPECT_EQ(t.base, page->headFP) << "the old callers stay where they are";
  EXPECT_EQ(page->baseFP, t.base);
  EXPECT_EQ(&pages[0], mostRecentlyUsedPage) << "the current page stays the most recently used";
}

TEST_F(DivorceTest, EnsuringABaseFrameMovesOnlyFramesThatAreNotOne) {
  stackPage = &pages[0];
  markStackPageMostRecentlyUsed(stackPage);
  // A frame that is already a base frame comes back at the same address.
  EXPECT_EQ(t.base, externalEnsureIsBaseFrame(t.base));
  char* moved = externalEnsureIsBaseFrame(t.mid);
  EXPECT_NE(t.mid, moved);
  EXPECT_TRUE(isBaseFrame(moved));
  // The base frame was not married before. The move had to give it a context, because the moved
  // frame can reach its caller only through the base word.
  EXPECT_EQ(frameContext(t.base), stackPageBaseCallerContext(stackPageFor(moved)));
  EXPECT_EQ(&pages[0], mostRecentlyUsedPage);
}

TEST_F(DivorceTest, StoringAnotherFieldDivorcesTheFrameFromItsContext) {
  vlInt midCtx = marryFrameSP(t.mid, t.head + frameStackedReceiverOffset(t.head) + 4);
  stackPage = &pages[0];
  markStackPageMostRecentlyUsed(stackPage);
  // Unlike the sender, the receiver has no place outside the frame to be changed in. mid's state
  // is written into its context, the frame is given up, and the context alone receives the new
  // value.
  externalInstVarofContextput(ReceiverIndex, midCtx, nilObj);
  EXPECT_FALSE(isMarriedOrWidowedContext(midCtx));
  EXPECT_EQ(nilObj, fetchPointerofObject(ReceiverIndex, midCtx));
  EXPECT_EQ(integerObjectOf(4 * 1 + 5), fetchPointerofObject(InstructionPointerIndex, midCtx))
      << "the machine-code pc is mapped to its bytecode pc";
  EXPECT_EQ(integerObjectOf(3), fetchPointerofObject(StackPointerIndex, midCtx));
  vlInt baseCtx = fetchPointerofObject(SenderIndex, midCtx);
  EXPECT_EQ(baseCtx, frameContext(t.base));
  EXPECT_EQ(t.base, page->headFP) << "the caller is the page's head now";
  // The callee moved to a page of its own, just behind the current page in
  // the ring, its sender the divorced context.
  StackPage* calleePage = mostRecentlyUsedPage->prevPage;
  ASSERT_FALSE(isFreeStackPage(calleePage));
  vlInt headCtx = frameContext(calleePage->baseFP);
  EXPECT_EQ(midCtx, wordAt(calleePage->baseAddress));
  // The callee's sender is now a plain context with no frame, and it is read from the base word of
  // the callee's page.
  EXPECT_EQ(midCtx, externalInstVarofContext(SenderIndex, headCtx));
}

TEST_F(ContextsTest, ContextsResumeWhereTheirPcSays) {
  vlInt plain = compiledMethod(0, 0, 3);
  vlInt withPrimitive = compiledMethod(0, 0, 3, true);
  vlInt compiled = compiledMethod(0, 0, 3, true);
  JexMethod* jm = jexMethodFor(compiled, 0x3000, 0x30);
  // The contexts have no sender, receiver or stack values, so the cases differ only in method and
  // pc.
  auto context = [&](vlInt m, vlInt pc) {
    vlInt ctx = allocateNewSpaceSlotsformatclassIndex(SmallContextSlots, IndexablePointerFormat, MethodContextClassIndex);
    for (vlInt i = 0; i < SmallContextSlots; i++) storePointerUncheckedofObjectwithValue(i, ctx, nilObj);
    storePointerUncheckedofObjectwithValue(InstructionPointerIndex, ctx, integerObjectOf(pc));
    storePointerUncheckedofObjectwithValue(StackPointerIndex, ctx, integerObjectOf(0));
    storePointerUncheckedofObjectwithValue(MethodIndex, ctx, m);
    return ctx;
  };
  uvlInt jmAddress = reinterpret_cast<uvlIntptr_t>(jm);
  struct Case {
    const char* name;
    vlInt methodObj;
    vlInt pc;
    uvlInt resumePC;
  };
  // A pc counts bytes from 1 after the 8-byte object header, and the interpreter's ip points at
  // the byte before the next bytecode, hence pc + 6. With three literals the first bytecode is at
  // pc 4 * 4 + 1 = 17, address m + 24, and the ip is m + 23.
  const Case cases[] = {
      {"initial pc", plain, 17, static_cast<uvlInt>(plain) + 17 + 6},
      {"initial pc of a primitive method skips the callPrimitive", withPrimitive, 17,
       static_cast<uvlInt>(withPrimitive) + 20 + 6},
      {"later pc of a primitive method", withPrimitive, 21, static_cast<uvlInt>(withPrimitive) + 21 + 6},
      {"machine-code pc", compiled, -0x44, jmAddress + 0x44},
      {"cannot resume", compiled, CannotResumePC, jeCannotResumeTrampoline},
  };
  for (const Case& c : cases) {
    vlInt ctx = context(c.methodObj, c.pc);
    StackPage* p = makeBaseFrameFor(ctx);
    EXPECT_EQ(c.resumePC, static_cast<uvlInt>(wordAt(p->headSP))) << c.name;
    char* fp = p->baseFP;
    // Negative pcs are offsets into the machine code: -0x44 resumes at jm + 0x44, and reading the
    // frame gives -0x44 back.
    if (c.pc < 0) {
      EXPECT_EQ(static_cast<vlInt>(jmAddress) + MFMethodFlagHasContext, frameMethodField(fp)) << c.name;
      EXPECT_EQ(integerObjectOf(c.pc), contextInstructionPointerframe(c.resumePC, fp)) << c.name;
    }
    markStackPageMostRecentlyUsed(p);
  }
  // Machine-code pcs before the stack check map to the start, after the
  // callPrimitive for a method with a primitive; -1 maps to nil.
  vlInt ctx = context(compiled, -0x10);
  // The pc -0x10 lies before the stack check at 0x30. Three literals take 12 bytes and the header
  // slot 4, so the bytecodes start at 17, and the three bytes of callPrimitive lead to 20.
  EXPECT_EQ(integerObjectOf(4 * 3 + 4 + 1 + 3), mustMapMachineCodePCcontext(-0x10, ctx));
  EXPECT_EQ(nilObj, mustMapMachineCodePCcontext(CannotResumePC, ctx));
  // This call stores the mapped pc in the context itself, where the mapping above only answered
  // it.
  ensureContextIsExecutionSafeAfterAssignToStackPointer(ctx);
  EXPECT_EQ(integerObjectOf(20), fetchPointerofObject(InstructionPointerIndex, ctx));
}

TEST_F(ContextsTest, EstablishingAFrameToReturnTo) {
  vlInt m = compiledMethod(0, 0, 0);
  vlInt ctx = allocateNewSpaceSlotsformatclassIndex(SmallContextSlots, IndexablePointerFormat, MethodContextClassIndex);
  for (vlInt i = 0; i < SmallContextSlots; i++) storePointerUncheckedofObjectwithValue(i, ctx, nilObj);
  storePointerUncheckedofObjectwithValue(MethodIndex, ctx, m);
  storePointerUncheckedofObjectwithValue(StackPointerIndex, ctx, integerObjectOf(0));
  // The nil pc comes from filling all slots with nil. The two calls after it pass an integer and a
  // method, which are refused because they are no contexts at all.
  EXPECT_EQ(nullptr, establishFrameForContextToReturnTo(ctx)) << "a nil pc cannot be resumed";
  EXPECT_EQ(nullptr, establishFrameForContextToReturnTo(integerObjectOf(3)));
  EXPECT_EQ(nullptr, establishFrameForContextToReturnTo(m));
  // Without literals only the header slot comes before the bytecodes, so the first one is at pc 5
  // and the context can be resumed.
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, ctx, integerObjectOf(5));
  char* fp = establishFrameForContextToReturnTo(ctx);
  ASSERT_NE(nullptr, fp);
  EXPECT_EQ(stackPageFor(fp), mostRecentlyUsedPage);
  EXPECT_EQ(fp, establishFrameForContextToReturnTo(ctx)) << "married now: its frame";
  EXPECT_TRUE(isLiveContext(ctx));
  // Freeing the page leaves the tagged frame address in the context. The next call has to notice
  // that the frame is gone and must not return a stale pointer.
  freeStackPageNoAssert(stackPageFor(fp));
  EXPECT_EQ(nullptr, establishFrameForContextToReturnTo(ctx)) << "widowed";
}

TEST_F(ContextsTest, LoadingTheInitialContextStartsTheActiveProcess) {
  vlInt m = compiledMethod(0, 0, 1);
  vlInt ctx = allocateNewSpaceSlotsformatclassIndex(SmallContextSlots, IndexablePointerFormat, MethodContextClassIndex);
  for (vlInt i = 0; i < SmallContextSlots; i++) storePointerUncheckedofObjectwithValue(i, ctx, nilObj);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, ctx, integerObjectOf(9));
  storePointerUncheckedofObjectwithValue(StackPointerIndex, ctx, integerObjectOf(1));
  storePointerUncheckedofObjectwithValue(MethodIndex, ctx, m);
  storePointerUncheckedofObjectwithValue(ReceiverIndex, ctx, integerObjectOf(77));
  storePointerUncheckedofObjectwithValue(6, ctx, integerObjectOf(78));
  // The active process is found through a chain in which each object holds the next in slot 1:
  // association, scheduler, process, suspended context.
  vlInt process = object({nilObj, ctx, integerObjectOf(4), nilObj});
  vlInt scheduler = object({nilObj, process});
  vlInt association = object({nilObj, scheduler});
  // The array is filled with nil before the association goes in, so no slot is left with whatever
  // the memory held before.
  specialObjectsOop = allocateNewSpaceSlotsformatclassIndex(60, ArrayFormat, ArrayClassIndex);
  for (vlInt i = 0; i < 60; i++) storePointerUncheckedofObjectwithValue(i, specialObjectsOop, nilObj);
  storePointerUncheckedofObjectwithValue(SchedulerAssociation, specialObjectsOop, association);
  loadInitialContext();
  ASSERT_NE(nullptr, stackPage);
  EXPECT_EQ(stackPage, mostRecentlyUsedPage);
  EXPECT_EQ(stackPage->stackLimit, stackLimit);
  EXPECT_EQ(stackPage->baseFP, framePointer);
  EXPECT_EQ(static_cast<uvlInt>(m) + 9 + 6, instructionPointer);
  // The resume pc has been popped into instructionPointer, so the stack pointer is at the
  // context's one stack value.
  EXPECT_EQ(integerObjectOf(78), wordAt(stackPointer));
  EXPECT_EQ(integerObjectOf(77), frameReceiver(framePointer));
  EXPECT_EQ(m, method);
  EXPECT_EQ(0, bytecodeSetSelector);
  EXPECT_EQ(oopAt(framePointer) + 1, fetchPointerofObject(SenderIndex, ctx));
}

TEST_F(ContextsTest, AFrameDeeperThanItsContextIsRefused) {
  vlInt m = compiledMethod(0, 0, 0);
  Frames f(&pages[1], nilObj);
  // The slots after the fixed fields hold the stack, so this is one value more than the context
  // has room for.
  std::vector<vlInt> stack(SmallContextSlots - CtxtTempFrameStart + 1, integerObjectOf(1));
  char* fp = f.interpreter(m, nilObj, {}, 0, nullptr, stack);
  char* sp = f.sp;
  f.suspend(fp, fp, static_cast<uvlInt>(m) + 12);
  // Marrying succeeds at this depth because it copies only arguments, and there are none. The
  // limit matters when the whole stack is copied.
  marryFrameSP(fp, sp);
  // The death test runs the call in a child process, so the abort leaves this process and its heap
  // as they were.
  EXPECT_DEATH(updateStateOfSpouseContextForFrameWithSP(fp, sp), "frame is deeper than its context");
}

// A married context the scavenger has tenured: copying young frame contents
// into it must remember it.
TEST(ContextsInOldSpace, DivorceIntoAnOldContextRemembersIt) {
  TestHeap heap;
  vlInt savedHeapBase = heapBase;
  heapBase = heap.block;  // the test's static code area lies below it
  std::vector<char> zoneStorage(stackZoneBytes(3, 2048) + 16, 0);
  char* zone = reinterpret_cast<char*>((reinterpret_cast<uvlIntptr_t>(zoneStorage.data()) + 15) & ~static_cast<uvlIntptr_t>(15));
  initializeStackPagesAt(zone, 3, 2048, 972);
  stackPage = nullptr;
  vlInt m = allocateNewSpaceSlotsformatclassIndex(3, FirstCompiledMethodFormat, CompiledMethodClassIndex);
  // One argument and two temporaries, the argument among them: the frame below holds young once as
  // argument and once as temporary.
  storePointerUncheckedofObjectwithValue(0, m, integerObjectOf((1 << 24) | (2 << 18)));
  vlInt young = allocateNewSpaceSlotsformatclassIndex(0, EmptyFormat, PlainClassIndex);
  vlInt old = allocateSlotsInOldSpacebytesformatclassIndex(SmallContextSlots, objectBytesForSlots(SmallContextSlots),
                                                           IndexablePointerFormat, MethodContextClassIndex);
  ASSERT_NE(0, old);
  Frames f(&pages[1], nilObj);
  char* fp = f.interpreter(m, nilObj, {young}, 0, nullptr, {young});
  char* sp = f.sp;
  f.suspend(fp, fp, static_cast<uvlInt>(m) + 12);
  vlInt married = marryFrameSP(fp, sp);
  // A context in old space cannot be had by marrying here, so the new one's fixed fields are
  // copied to the old object. The frame is then pointed at it, as if the scavenger had moved the
  // context.
  for (vlInt i = 0; i < CtxtTempFrameStart; i++) storePointerUncheckedofObjectwithValue(i, old, fetchPointerofObject(i, married));
  frameContextput(fp, old);
  // These stores did not remember the object, so it must be the divorce that does. Without that, a
  // scavenge would miss the two references to young.
  EXPECT_FALSE(isRemembered(old));
  divorceFramesIn(&pages[1]);
  EXPECT_TRUE(isRemembered(old));
  EXPECT_EQ(young, fetchPointerofObject(CtxtTempFrameStart, old));
  EXPECT_EQ(young, fetchPointerofObject(CtxtTempFrameStart + 1, old));
  heapBase = savedHeapBase;
  pages = nullptr;
  mostRecentlyUsedPage = nullptr;
}

// An overflow moves the frame that overflowed to a fresh page; each further
// overflow of the same page moves one more of its callers, but never the
// base frame nor a frame in the three fifths of the page nearest its base.
TEST_F(ContextsTest, RepeatedOverflowsOfOnePageMoveOneMoreCallerEachTime) {
  struct Case {
    const char* name;
    bool samePage;          // the page overflowed last time too
    vlInt extraBefore;      // callers the previous overflow of the page moved
    vlInt baseStackWords;   // the base frame's stack: frames above it lie deeper
    vlInt expectedMoved;
  };
  // An overflow of another page moves 1 frame, one of the same page extraBefore + 2: with 1
  // before, 3 move. With 6 before, 8 would be wanted, but only four frames are not the base frame,
  // so 4 move.
  const Case cases[] = {
      {"another page overflowed last", false, 3, 200, 1},
      {"the second overflow of the page", true, 0, 200, 2},
      {"the third", true, 1, 200, 3},
      {"up to the base frame's callee", true, 6, 200, 4},
      {"frames near the base stay", true, 6, 0, 1},
  };
  // The low end of the first page is the start of the zone. It is kept so that each case can lay
  // out the pages afresh, without the frames or the ring order of the case before.
  char* zone = reinterpret_cast<char*>(pages[0].lastAddress);
  vlInt m = compiledMethod(0, 0, 0);
  vlInt receiver = object({});
  for (const Case& c : cases) {
    initializeStackPagesAt(zone, 6, 2048, 972);
    StackPage* page = &pages[1];
    Frames f(page, nilObj);
    std::vector<char*> frames{f.interpreter(m, receiver, {}, 0, nullptr, std::vector<vlInt>(c.baseStackWords, nilObj))};
    for (int i = 0; i < 4; i++)
      frames.push_back(f.interpreter(m, receiver, {}, static_cast<uvlInt>(m) + 20, frames.back(), {}));
    page->baseFP = frames.front();
    markStackPageMostRecentlyUsed(page);
    setStackPageAndLimit(page);
    // The overflowing frame is the running one, so its state is in the registers and no resume pc
    // has been pushed on the page.
    framePointer = frames.back();
    stackPointer = f.sp;
    overflowedPage = reinterpret_cast<vlInt>(c.samePage ? page : &pages[4]);
    extraFramesToMoveOnOverflow = c.extraBefore;

    handleStackOverflow();
    ASSERT_NE(page, stackPage) << c.name;
    vlInt moved = 1;
    // The walk ends at the new base frame, whose saved caller frame pointer is 0, so it counts the
    // frames that were moved.
    for (char* fp = framePointer; frameCallerFP(fp); fp = frameCallerFP(fp)) moved++;
    EXPECT_EQ(c.expectedMoved, moved) << c.name;
    // frames[4] overflowed, so after moving 3 frames frames[1] is the old page's head.
    EXPECT_EQ(frames[4 - c.expectedMoved], page->headFP) << c.name;
    EXPECT_EQ(reinterpret_cast<vlInt>(page), overflowedPage) << c.name;
    // The counter grows even when fewer frames could be moved, from 6 to 7 in the last two cases.
    // An overflow of another page sets it back to 0.
    EXPECT_EQ(c.samePage ? c.extraBefore + 1 : 0, extraFramesToMoveOnOverflow) << c.name;
  }
}

// An interpreted loop switching to machine code: the frame reads the same
// through either layout's accessors and its divorce, the caller resumes
// through the return address machine code returns to, and the entry finds
// nil and the loop's pc on the stack.
TEST_F(ContextsTest, AnInterpreterFrameRewrittenAsMachineCodeKeepsItsValues) {
  vlInt callerMethod = compiledMethod(0, 1, 1);
  vlInt m = compiledMethod(2, 4, 2);
  JexMethod* jm = jexMethodFor(m, 0x1800);
  vlInt receiver = object({});
  StackPage* page = &pages[4];
  Frames f(page, nilObj);
  char* caller = f.interpreter(callerMethod, receiver, {}, 0, nullptr, {integerObjectOf(1)});
  // The caller's bytecodes start at 8 + 4 * 2 = 16, and the ip lies 3 bytes further on.
  const uvlInt callerIP = static_cast<uvlInt>(callerMethod) + 8 + 4 * 2 + 3;
  // Arguments 11, 12; temporaries 13, 14; values 15, 16 on the stack.
  char* fp = f.interpreter(m, receiver, {integerObjectOf(11), integerObjectOf(12)}, callerIP, caller,
                           {integerObjectOf(13), integerObjectOf(14), integerObjectOf(15), integerObjectOf(16)});
  char* sp = f.sp;
  f.suspend(fp, caller, static_cast<uvlInt>(m) + 30);
  vlInt ctx = marryFrameSP(fp, sp);
  const uvlInt mcpc = reinterpret_cast<uvlIntptr_t>(jm) + 0x74;

  char* entrySP = convertInterpreterFrameToMachineCode(fp, sp, oopAt(jm) | MFMethodFlagHasContext, mcpc);
  // The stack pointer does not change: dropping the flags and the saved ip frees two words, and
  // the nil and the pc for the entry take two.
  EXPECT_EQ(sp, entrySP);
  EXPECT_EQ(nilObj, wordAt(entrySP));
  EXPECT_EQ(static_cast<vlInt>(mcpc), wordAt(entrySP + 4));
  EXPECT_EQ(static_cast<uvlInt>(jeReturnToInterpreterTrampoline), frameReturnAddress(fp));
  // The caller's ip was the return address of this frame. It moves to the caller's saved ip slot
  // before the trampoline takes its place, since the trampoline resumes the caller from there.
  EXPECT_EQ(callerIP, iframeSavedIP(caller));
  EXPECT_EQ(caller, frameCallerFP(fp));
  EXPECT_TRUE(isMachineCodeFrame(fp));
  EXPECT_TRUE(mframeHasContext(fp));
  EXPECT_FALSE(mframeIsBlockActivation(fp));
  EXPECT_EQ(ctx, frameContext(fp));
  EXPECT_EQ(m, frameMethodObject(fp));
  EXPECT_EQ(receiver, frameReceiver(fp));
  EXPECT_EQ(receiver, frameStackedReceiver(fp));
  for (vlInt i = 0; i < 4; i++) EXPECT_EQ(integerObjectOf(11 + i), frameTemporary(fp, i)) << i;
  char* top = entrySP + 8;  // once the entry has popped nil and the pc
  EXPECT_EQ(integerObjectOf(16), wordAt(top));
  EXPECT_EQ(integerObjectOf(15), wordAt(top + 4));

  // Suspended at the loop's pc, the page divorces into what the interpreter
  // frame held, at a machine-code pc.
  f.sp = top;
  // Suspending writes the resume pc just below the top value, over a word the entry has already
  // popped.
  f.suspend(fp, caller, mcpc);
  divorceFramesIn(page);
  // Two arguments, two temporaries and two stack values make 6.
  EXPECT_EQ(integerObjectOf(6), fetchPointerofObject(StackPointerIndex, ctx));
  for (vlInt i = 0; i < 6; i++) EXPECT_EQ(integerObjectOf(11 + i), fetchPointerofObject(6 + i, ctx)) << i;
  // The pc is the negated distance from the record, jm - mcpc = -0x74.
  EXPECT_EQ(integerObjectOf(-0x74), fetchPointerofObject(InstructionPointerIndex, ctx));
  EXPECT_EQ(receiver, fetchPointerofObject(ReceiverIndex, ctx));
}

TEST_F(ContextsTest, ABaseFrameBlockRewrittenAsMachineCodeReturnsThroughTheBaseFrameRoutine) {
  vlInt m = compiledMethod(0, 0, 2);
  JexMethod* jm = jexMethodFor(m, 0x1800);
  JexBlockHeader* bh = blockHeaderIn(jm, 0x80, 1);
  vlInt receiver = object({});
  vlInt closure = object({nilObj, integerObjectOf(21), integerObjectOf(1)});
  Frames f(&pages[4], nilObj);
  // A base frame built before the code zone was set up holds a stand-in
  // return address; machine code must return through the real routine.
  char* fp = f.interpreter(m, receiver, {integerObjectOf(5)}, 0x1234, nullptr, {integerObjectOf(6)}, closure);
  char* sp = f.sp;
  // The method field is passed without the has-context bit, because this frame was not married,
  // and the conversion must not make up a context.
  char* entrySP = convertInterpreterFrameToMachineCode(fp, sp, oopAt(bh) | MFMethodFlagIsBlock, oopAt(bh) + 0x30);
  // There is no caller frame to keep an ip for, so the old return address is simply replaced.
  EXPECT_EQ(static_cast<uvlInt>(jeBaseFrameReturnTrampoline), frameReturnAddress(fp));
  EXPECT_TRUE(isBaseFrame(fp));
  EXPECT_TRUE(mframeIsBlockActivation(fp));
  EXPECT_FALSE(mframeHasContext(fp));
  EXPECT_EQ(m, frameMethodObject(fp));
  EXPECT_EQ(closure, frameStackedReceiver(fp));
  EXPECT_EQ(receiver, frameReceiver(fp));
  EXPECT_EQ(integerObjectOf(5), frameTemporary(fp, 0));
  // The argument lies above the frame pointer and this value below the receiver, yet they are
  // numbered 0 and 1 without a gap.
  EXPECT_EQ(integerObjectOf(6), frameTemporary(fp, 1));
  EXPECT_EQ(oopAt(bh) + 0x30, wordAt(entrySP + 4));
}

}  // namespace
