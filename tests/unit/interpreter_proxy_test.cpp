// The interpreter proxy as a plug-in sees it: every slot called by its index
// from the FixtureProxy library through the public table, checked against
// the core function the slot must reach, so that a shifted, mistyped or
// misfilled slot fails here.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/clocks.h"
#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/module_loader.h"
#include "platform/modules/plugin_registry.h"
#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/test_plugins.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/event_check.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "platform/host/external_semaphores.h"
#include "vm/gc/become.h"
#include "vm/gc/gc_roots.h"
#include "vm/image/image_loader.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/process/scheduler.h"

namespace {

// Turns an address into the word that the slots take as an argument. The cast goes through the
// unsigned pointer-sized type first, so that a high address is reinterpreted and not treated as a
// signed quantity. Expected values go through the same conversion, which makes an address answered
// by a slot comparable with plain integer equality.
vlInt word(const void* p) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(p)); }
// Takes a function of whatever signature and yields its address as void*. A static_cast cannot
// make that conversion, hence the reinterpret_cast; the platform has to represent code and data
// pointers alike, which dlsym relies on too.
template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// The BitBlt forwarders bind these by name; each answers its own slot number.
vlInt acceptInterpreter(void*) { return 1; }
// The three fakes ignore their arguments and answer 87, 88 and 89. A forwarder bound to the wrong
// name therefore shows up in the returned number: if slot 88 reached this function, its row would
// see 87.
vlInt fakeLoadBitBlt(vlInt) { return 87; }
vlInt fakeCopyBits() { return 88; }
vlInt fakeCopyBitsFromtoat(vlInt, vlInt, vlInt) { return 89; }
// Rows of module name, function name and address, closed by a row of nulls. Each function name
// holds an embedded NUL, so a C string comparison ends there and does not see the byte behind it.
ExportEntry fakeBitBlt[] = {
    {"BitBltPlugin", "setInterpreter\0\x7F", fn(acceptInterpreter)},
    {"BitBltPlugin", "loadBitBltFrom\0\x7F", fn(fakeLoadBitBlt)},
    {"BitBltPlugin", "copyBits\0\x7F", fn(fakeCopyBits)},
    {"BitBltPlugin", "copyBitsFromtoat\0\x7F", fn(fakeCopyBitsFromtoat)},
    {nullptr, nullptr, nullptr},
};

// Serves only as a recognisable non-null address. Slot 120 has to store and answer it, and the
// ticker slots 136 and 137 receive it as their callback.
void someHook() {}

// Describes one element of the plug-in's fixtureSlots array: a slot's name and its byte offset in
// the table. The array is reached through dlsym and a cast, so nothing checks the type; field
// order and types here must match the plug-in's own definition.
struct SlotEntry {
  const char* name;
  size_t offset;
};

// Holds the entry points of the loaded plug-in, one for each shape of call. Doubles and 64-bit
// values have their own callers because they do not travel as a single vlInt, and calling through
// a function pointer of the wrong type is undefined. The first int of a caller is the slot index.
// The pointers are null until bind has run.
struct Proxy {
  void* handle = nullptr;
  const SlotEntry* slots = nullptr;
  int slotCount = 0;
  VirtualMachine* (*proxy)() = nullptr;
  vlInt (*words)(int, vlInt, vlInt, vlInt, vlInt, vlInt) = nullptr;
  double (*doubleResult)(int, vlInt, vlInt) = nullptr;
  vlInt (*doubleArgument)(int, double) = nullptr;
  uint64_t (*longResult)(int, vlInt) = nullptr;
  vlInt (*longArgument)(int, uint64_t) = nullptr;
  int (*isNull)(int) = nullptr;

  // Loads the plug-in and fills in the members, so it must precede their use. ASSERT_NE returns
  // only from bind itself when the module is not found, leaving the pointers null; as the failure
  // is fatal and happens during SetUp, googletest then skips the test body but still runs
  // TearDown.
  void bind() {
    useFixturePlugins();
    ModuleEntry* entry = findOrLoadModule("FixtureProxy", 0);
    ASSERT_NE(nullptr, entry);
    handle = entry->handle;
    slots = static_cast<const SlotEntry*>(dlsym(handle, "fixtureSlots"));
    // dlsym answers the address of a symbol. The count is an int variable and has to be
    // dereferenced, whereas the address of the slot array already is the pointer wanted.
    slotCount = *static_cast<int*>(dlsym(handle, "fixtureSlotCount"));
    proxy = reinterpret_cast<decltype(proxy)>(dlsym(handle, "fixtureProxy"));
    words = reinterpret_cast<decltype(words)>(dlsym(handle, "fixtureCallWords"));
    doubleResult = reinterpret_cast<decltype(doubleResult)>(dlsym(handle, "fixtureCallDoubleResult"));
    doubleArgument = reinterpret_cast<decltype(doubleArgument)>(dlsym(handle, "fixtureCallDoubleArgument"));
    longResult = reinterpret_cast<decltype(longResult)>(dlsym(handle, "fixtureCallLongResult"));
    longArgument = reinterpret_cast<decltype(longArgument)>(dlsym(handle, "fixtureCallLongArgument"));
    isNull = reinterpret_cast<decltype(isNull)>(dlsym(handle, "fixtureSlotIsNull"));
  }
};

// An operand stack on which slots that read or write the stack are called.
vlInt operandStack[32];
// Lays out operands as a primitive finds them, on a stack that grows downward. Operand i goes to
// base[-i], so {receiver, argument} puts the receiver in operandStack[30] and the argument in
// operandStack[29], where stackPointer then points, with argumentCount 1. At least the receiver
// must be given, and at most 31 operands fit. operandStack[31] is left alone, which gives tests a
// place for a word of the caller's frame.
vlInt* pushOperands(const std::vector<vlInt>& operands) {
  vlInt* base = operandStack + 30;
  for (size_t i = 0; i < operands.size(); i++) base[-static_cast<vlInt>(i)] = operands[i];
  stackPointer = reinterpret_cast<char*>(base - (operands.size() - 1));
  argumentCount = static_cast<vlInt>(operands.size()) - 1;
  primitiveReceiverSlot = reinterpret_cast<char*>(base);
  return base;
}
// Reads the word stackPointer addresses, which is the last operand pushed, not the receiver.
vlInt top() { return *reinterpret_cast<vlInt*>(stackPointer); }
// Counts the words from the receiver slot to the top. With the top at operandStack[29] this is 31
// - 29 = 2; with only the receiver left it is 1, and once the receiver is popped too it is 0.
vlInt depth() { return static_cast<vlInt>((operandStack + 31) - reinterpret_cast<vlInt*>(stackPointer)); }

// Binds the plug-in before each test and unloads the modules after it. googletest constructs a new
// fixture object for each test, so p never carries handles or function pointers over from a module
// that TearDown has already unloaded.
class InterpreterProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test of the fixture, but the fake table should be registered once per
    // process. The static flag outlives the individual fixture objects and so prevents a second
    // registration.
    static bool registered = false;
    if (!registered) ioAddInternalPluginPrimitives(fakeBitBlt);
    registered = true;
    p.bind();
  }
  // Clears the failure code, which is global and would otherwise reach the next test. The loop
  // takes the head of the module list afresh on each pass and ends when the list is empty, so it
  // depends on ioUnloadModule removing the module it is given.
  void TearDown() override {
    primFailCode = 0;
    while (firstModule != nullptr) ioUnloadModule(firstModule->name);
  }
  Proxy p;
};

// Needs no plug-in and so does without the fixture. The second call must answer the same pointer
// as the first. The size check ties the struct to exactly 164 pointer-sized members, so adding,
// dropping or padding one fails here.
TEST(InterpreterProxyTable, IsBuiltOnceWithItsVersions) {
  VirtualMachine* vm = vlGetInterpreterProxy();
  EXPECT_EQ(vm, vlGetInterpreterProxy());
  EXPECT_EQ(13, vm->minorVersion());
  EXPECT_EQ(1, vm->majorVersion());
  EXPECT_EQ(164 * sizeof(void*), sizeof(VirtualMachine));
}

TEST_F(InterpreterProxy, ThePlugInSeesEverySlotAtItsPublishedIndex) {
  EXPECT_EQ(vlGetInterpreterProxy(), p.proxy());
  // The count is asserted fatally because the loops below use it as the bound for indexing the
  // plug-in's array. In the first loop slot 3, for instance, must lie at 3 * sizeof(void*). The
  // second compares two truth values, so it fails for a filled slot 85 or 86 as well as for an
  // empty slot anywhere else.
  ASSERT_EQ(164, p.slotCount);
  for (int i = 0; i < p.slotCount; i++)
    EXPECT_EQ(static_cast<size_t>(i) * sizeof(void*), p.slots[i].offset) << p.slots[i].name;
  // Only the compiler hooks are empty.
  for (int i = 0; i < p.slotCount; i++)
    EXPECT_EQ(i == 85 || i == 86, p.isNull(i) != 0) << p.slots[i].name;
}

// Builds one object of each kind the slots need, then runs a table of checks. A check calls its
// slot by index through the plug-in and compares the answer, or the effect on the stack or heap,
// with the core function called directly or with a known value. Where both sides call the same
// core function the row proves the wiring, not the correctness of that function.
TEST_F(InterpreterProxy, EverySlotReachesItsCoreFunction) {
  PrimitiveHeap heap;
  // The plug-in's caller takes five words in any case; the defaults let a row write only those its
  // slot uses. Slots with double or 64-bit arguments or results go through the other members of p.
  auto W = [&](int i, vlInt a = 0, vlInt b = 0, vlInt c = 0, vlInt d = 0, vlInt e = 0) {
    return p.words(i, a, b, c, d, e);
  };
  const vlInt nil = nilObj, yes = trueObj, no = falseObj;
  vlInt bytes = heap.newBytes(ByteStringClassIndex, {'h', 'e', 'l', 'l', 'o'});
  vlInt flt = heap.newFloat(1.25);
  // The two halves hold different patterns, so slot 20 reading index 0 and slot 111 reading index
  // 1 would notice an index that is ignored or swapped with the object.
  vlInt words = heap.newObject(55, FirstLongFormat, 2, 0);
  storeLong32ofObjectwithValue(0, words, 0x12345678);
  storeLong32ofObjectwithValue(1, words, 0x0BADF00D);
  // The elements are a small integer, a byte object and a float, giving the integer, array and
  // float readers an element of the kind they accept. Later rows overwrite elements of this array.
  vlInt arr = heap.newObject(ArrayClassIndex, ArrayFormat, 3, nil);
  storePointerUncheckedofObjectwithValue(0, arr, integerObjectOf(5));
  storePointerUncheckedofObjectwithValue(1, arr, bytes);
  storePointerUncheckedofObjectwithValue(2, arr, flt);
  // Has the class index of Array but a weak format. Slot 109 must answer 0 for it although the
  // class matches, which shows that isArray goes by the format.
  vlInt weak = heap.newObject(ArrayClassIndex, WeakArrayFormat, 1, nil);
  vlInt point = makePointwithxValueyValue(3, 4);
  // Field 0 is the method header and the literals follow it, so literal 0 is the byte object
  // stored in field 1, as the row for slot 23 expects.
  vlInt method = heap.newObject(57, FirstCompiledMethodFormat, 3, nil);
  storePointerUncheckedofObjectwithValue(0, method, integerObjectOf((1 << 24) | 2));
  storePointerUncheckedofObjectwithValue(1, method, bytes);
  // The old-space counterpart to the young arr: slot 140 must tell the two apart, and the pinning
  // rows work on this object.
  vlInt old = allocateOldWordObject(16);
  vlInt ch = characterObjectOf(65);
  newMethod = method;
  // These guard the test's own data. If the literal count were 0 or equal to the argument count,
  // slots 12 and 24 could be exchanged, or answer a constant zero, without a row noticing.
  ASSERT_NE(0, literalCountOf(method));
  ASSERT_NE(literalCountOf(method), argumentCountOf(method));

  // A check captures the locals of this test by reference, so rows see the changes made by rows
  // before them and must not outlive the test body.
  struct Row {
    int index;
    const char* name;
    std::function<void()> check;
  };
  // The order of rows matters. Slots 18 and 30 read 5 from arr before slot 33 replaces it with 11;
  // slot 31 clears the third element after slot 17 has read the float there, and slot 34 puts it
  // back. Slot 162 pins the old object before 161 asks about it and 163 unpins it. Slots 50 and 51
  // are checked against the literal encoding, 6 * 2 + 1 = 13. Indexes 54, 78, 79, 136, 137 and 139
  // have no row because they are called in tests of their own.
  std::vector<Row> rows = {
      {0, "minorVersion", [&] { EXPECT_EQ(13, W(0)); }},
      {1, "majorVersion", [&] { EXPECT_EQ(1, W(1)); }},
      {2, "pop", [&] { pushOperands({yes, no}); W(2, 1); EXPECT_EQ(yes, top()); }},
      {3, "popthenPush", [&] { pushOperands({yes, no, no}); W(3, 2, nil); EXPECT_EQ(nil, top()); EXPECT_EQ(2, depth()); }},
      {4, "push", [&] { pushOperands({yes}); W(4, no); EXPECT_EQ(no, top()); }},
      {5, "pushBool", [&] { pushOperands({nil}); W(5, 1); EXPECT_EQ(yes, top()); }},
      {6, "pushFloat", [&] { pushOperands({nil}); p.doubleArgument(6, 2.5); EXPECT_EQ(2.5, floatValueOf(top())); }},
      {7, "pushInteger", [&] { pushOperands({nil}); W(7, 42); EXPECT_EQ(integerObjectOf(42), top()); }},
      {8, "stackFloatValue", [&] { pushOperands({nil, flt}); EXPECT_EQ(1.25, p.doubleResult(8, 0, 0)); }},
      {9, "stackIntegerValue", [&] { pushOperands({nil, integerObjectOf(7)}); EXPECT_EQ(7, W(9, 0)); }},
      {10, "stackObjectValue", [&] { pushOperands({arr, nil}); EXPECT_EQ(arr, W(10, 1)); }},
      {11, "stackValue", [&] { pushOperands({arr, nil}); EXPECT_EQ(arr, W(11, 1)); }},
      {12, "argumentCountOf", [&] { EXPECT_EQ(argumentCountOf(method), W(12, method)); }},
      {13, "arrayValueOf", [&] { EXPECT_EQ(bytes + BaseHeaderSize, W(13, bytes)); }},
      {14, "byteSizeOf", [&] { EXPECT_EQ(5, W(14, bytes)); }},
      {15, "fetchArrayofObject", [&] { EXPECT_EQ(bytes + BaseHeaderSize, W(15, 1, arr)); }},
      {16, "fetchClassOf", [&] { EXPECT_EQ(heap.classString, W(16, bytes)); }},
      {17, "fetchFloatofObject", [&] { EXPECT_EQ(1.25, p.doubleResult(17, 2, arr)); }},
      {18, "fetchIntegerofObject", [&] { EXPECT_EQ(65, W(18, 0, ch)); EXPECT_EQ(5, W(18, 0, arr)); }},
      {19, "fetchPointerofObject", [&] { EXPECT_EQ(bytes, W(19, 1, arr)); }},
      {20, "obsoleteDontUseThisFetchWordofObject", [&] { EXPECT_EQ(0x12345678, W(20, 0, words)); }},
      {21, "firstFixedField", [&] { EXPECT_EQ(point + BaseHeaderSize, W(21, point)); }},
      {22, "firstIndexableField", [&] { EXPECT_EQ(bytes + BaseHeaderSize, W(22, bytes)); }},
      {23, "literalofMethod", [&] { EXPECT_EQ(bytes, W(23, 0, method)); }},
      {24, "literalCountOf", [&] { EXPECT_EQ(literalCountOf(method), W(24, method)); }},
      {25, "methodArgumentCount", [&] { pushOperands({nil, nil, nil}); EXPECT_EQ(2, W(25)); }},
      {26, "methodPrimitiveIndex", [&] { EXPECT_EQ(methodPrimitiveIndex(), W(26)); }},
      {27, "primitiveIndexOf", [&] { EXPECT_EQ(primitiveIndexOf(method), W(27, method)); }},
      {28, "sizeOfSTArrayFromCPrimitive", [&] { EXPECT_EQ(5, W(28, bytes + BaseHeaderSize)); }},
      {29, "slotSizeOf", [&] { EXPECT_EQ(3, W(29, arr)); }},
      {30, "stObjectat", [&] { EXPECT_EQ(integerObjectOf(5), W(30, arr, 1)); }},
      {31, "stObjectatput", [&] { W(31, arr, 3, nil); EXPECT_EQ(nil, fetchPointerofObject(2, arr)); }},
      {32, "stSizeOf", [&] { EXPECT_EQ(3, W(32, arr)); }},
      {33, "storeIntegerofObjectwithValue", [&] { W(33, 0, arr, 11); EXPECT_EQ(integerObjectOf(11), fetchPointerofObject(0, arr)); }},
      {34, "storePointerofObjectwithValue", [&] { W(34, 2, arr, flt); EXPECT_EQ(flt, fetchPointerofObject(2, arr)); }},
      {35, "isKindOf", [&] { EXPECT_EQ(isKindOf(bytes, "ByteString"), W(35, bytes, word("ByteString"))); }},
      {36, "isMemberOf", [&] { EXPECT_EQ(isMemberOf(bytes, "ByteString"), W(36, bytes, word("ByteString"))); }},
      {37, "isBytes", [&] { EXPECT_EQ(1, W(37, bytes)); EXPECT_EQ(0, W(37, arr)); }},
      {38, "isFloatObject", [&] { EXPECT_EQ(1, W(38, flt)); EXPECT_EQ(0, W(38, arr)); }},
      {39, "isIndexable", [&] { EXPECT_EQ(1, W(39, arr)); EXPECT_EQ(0, W(39, point)); }},
      {40, "isIntegerObject", [&] { EXPECT_EQ(1, W(40, integerObjectOf(3))); EXPECT_EQ(0, W(40, arr)); }},
      {41, "isIntegerValue", [&] { EXPECT_EQ(1, W(41, 5)); EXPECT_EQ(0, W(41, 0x40000000)); }},
      {42, "isPointers", [&] { EXPECT_EQ(1, W(42, arr)); EXPECT_EQ(0, W(42, bytes)); }},
      {43, "isWeak", [&] { EXPECT_EQ(1, W(43, weak)); EXPECT_EQ(0, W(43, arr)); }},
      {44, "isWords", [&] { EXPECT_EQ(1, W(44, words)); EXPECT_EQ(0, W(44, bytes)); }},
      {45, "isWordsOrBytes", [&] { EXPECT_EQ(1, W(45, bytes)); EXPECT_EQ(0, W(45, arr)); }},
      {46, "booleanValueOf", [&] { EXPECT_EQ(1, W(46, yes)); EXPECT_EQ(0, W(46, no)); }},
      {47, "checkedIntegerValueOf", [&] { EXPECT_EQ(-7, W(47, integerObjectOf(-7))); }},
      {48, "floatObjectOf", [&] { EXPECT_EQ(-0.375, floatValueOf(p.doubleArgument(48, -0.375))); }},
      {49, "floatValueOf", [&] { EXPECT_EQ(1.25, p.doubleResult(49, flt, 0)); }},
      {50, "integerObjectOf", [&] { EXPECT_EQ(13, W(50, 6)); }},
      {51, "integerValueOf", [&] { EXPECT_EQ(6, W(51, 13)); }},
      {52, "positive32BitIntegerFor", [&] { EXPECT_EQ(0xFFFFFFFEu, positive32BitValueOf(W(52, -2))); }},
      {53, "positive32BitValueOf", [&] { EXPECT_EQ(-2, W(53, positive32BitIntegerFor(0xFFFFFFFEu))); }},
      {55, "displayObject", [&] { EXPECT_EQ(displayObject(), W(55)); }},
      {56, "falseObject", [&] { EXPECT_EQ(no, W(56)); }},
      {57, "nilObject", [&] { EXPECT_EQ(nil, W(57)); }},
      {58, "trueObject", [&] { EXPECT_EQ(yes, W(58)); }},
      {59, "classArray", [&] { EXPECT_EQ(heap.classArray, W(59)); }},
      {60, "classBitmap", [&] { EXPECT_EQ(classBitmap(), W(60)); }},
      {61, "classByteArray", [&] { EXPECT_EQ(heap.classByteArray, W(61)); }},
      {62, "classCharacter", [&] { EXPECT_EQ(classCharacter(), W(62)); }},
      {63, "classFloat", [&] { EXPECT_EQ(heap.classFloat, W(63)); }},
      {64, "classLargePositiveInteger", [&] { EXPECT_EQ(heap.classLargePositive, W(64)); }},
      {65, "classPoint", [&] { EXPECT_EQ(heap.classPoint, W(65)); }},
      {66, "classSemaphore", [&] { EXPECT_EQ(classSemaphore(), W(66)); }},
      {67, "classSmallInteger", [&] { EXPECT_EQ(classSmallInteger(), W(67)); }},
      {68, "classString", [&] { EXPECT_EQ(heap.classString, W(68)); }},
      {69, "clone", [&] { vlInt c = W(69, point); EXPECT_NE(point, c); EXPECT_EQ(integerObjectOf(4), fetchPointerofObject(1, c)); }},
      {70, "instantiateClassindexableSize", [&] { vlInt a = W(70, heap.classArray, 4); EXPECT_EQ(4, slotSizeOf(a)); EXPECT_EQ(nil, fetchPointerofObject(3, a)); }},
      {71, "makePointwithxValueyValue", [&] { vlInt q = W(71, 1, 2); EXPECT_EQ(heap.classPoint, fetchClassOf(q)); EXPECT_EQ(integerObjectOf(2), fetchPointerofObject(1, q)); }},
      {73, "pushRemappableOop", [&] { W(73, arr); EXPECT_EQ(arr, topRemappableOop()); popRemappableOop(); }},
      {133, "topRemappableOop", [&] { pushRemappableOop(bytes); EXPECT_EQ(bytes, W(133)); popRemappableOop(); }},
      {72, "popRemappableOop", [&] { pushRemappableOop(flt); EXPECT_EQ(flt, W(72)); }},
      {74, "becomewith", [&] { EXPECT_EQ(becomewith(integerObjectOf(1), integerObjectOf(2)), W(74, integerObjectOf(1), integerObjectOf(2))); EXPECT_NE(0, W(74, integerObjectOf(1), integerObjectOf(2))); }},
      {75, "byteSwapped", [&] { EXPECT_EQ(0x44332211, W(75, 0x11223344)); }},
      {76, "failed", [&] { primFailCode = 0; EXPECT_EQ(0, W(76)); primFailCode = 3; EXPECT_NE(0, W(76)); primFailCode = 0; }},
      {77, "fullDisplayUpdate", [&] { EXPECT_EQ(0, W(77)); }},
      {80, "primitiveFail", [&] { primFailCode = 0; W(80); EXPECT_EQ(1, primFailCode); primFailCode = 0; }},
      {81, "showDisplayBitsLeftTopRightBottom", [&] { EXPECT_EQ(0, W(81, nil, 0, 0, 1, 1)); }},
      {82, "signalSemaphoreWithIndex", [&] { EXPECT_EQ(signalSemaphoreWithIndex(1 << 20), W(82, 1 << 20)); }},
      {83, "success", [&] { primFailCode = 0; W(83, 1); EXPECT_EQ(0, primFailCode); W(83, 0); EXPECT_EQ(1, primFailCode); primFailCode = 0; }},
      {84, "superclassOf", [&] { EXPECT_EQ(superclassOf(heap.classString), W(84, heap.classString)); }},
      {87, "loadBitBltFrom", [&] { EXPECT_EQ(87, W(87, nil)); }},
      {88, "copyBits", [&] { EXPECT_EQ(88, W(88)); }},
      {89, "copyBitsFromtoat", [&] { EXPECT_EQ(89, W(89, 0, 1, 2)); }},
      {90, "classLargeNegativeInteger", [&] { EXPECT_EQ(heap.classLargeNegative, W(90)); }},
      {91, "signed32BitIntegerFor", [&] { EXPECT_EQ(integerObjectOf(-5), W(91, -5)); EXPECT_EQ(INT32_MIN, signed32BitValueOf(W(91, INT32_MIN))); }},
      {92, "signed32BitValueOf", [&] { EXPECT_EQ(INT32_MIN, W(92, signed32BitIntegerFor(INT32_MIN))); }},
      {93, "includesBehaviorThatOf", [&] { EXPECT_EQ(1, W(93, heap.classString, heap.classString)); EXPECT_EQ(0, W(93, heap.classString, heap.classArray)); }},
      {94, "primitiveMethod", [&] { EXPECT_EQ(primitiveMethod(), W(94)); }},
      {95, "classExternalAddress", [&] { EXPECT_EQ(classExternalAddress(), W(95)); }},
      {96, "classExternalData", [&] { EXPECT_EQ(classExternalData(), W(96)); }},
      {97, "classExternalFunction", [&] { EXPECT_EQ(classExternalFunction(), W(97)); }},
      {98, "classExternalLibrary", [&] { EXPECT_EQ(classExternalLibrary(), W(98)); }},
      {99, "classExternalStructure", [&] { EXPECT_EQ(classExternalStructure(), W(99)); }},
      {100, "ioLoadModuleOfLength", [&] { vlInt h = W(100, word("FixtureGood"), 11); EXPECT_NE(0, h); EXPECT_EQ(h, word(findOrLoadModule("FixtureGood", 0)->handle)); }},
      {101, "ioLoadSymbolOfLengthFromModule", [&] { EXPECT_EQ(word(fn(primitiveAddLargeIntegers)), W(101, word("primitiveAddLargeIntegers"), 25, 0)); }},
      {102, "isInMemory", [&] { EXPECT_EQ(1, W(102, arr)); EXPECT_EQ(0, W(102, 16)); }},
      {103, "ioLoadFunctionFrom", [&] { EXPECT_EQ(word(fn(fakeCopyBits)), W(103, word("copyBits"), word("BitBltPlugin"))); }},
      {104, "ioMicroMSecs", [&] { vlInt before = ioMicroMSecs(); vlInt t = W(104); EXPECT_LE(before, t); EXPECT_LE(t, ioMicroMSecs()); }},
      {105, "positive64BitIntegerFor", [&] { EXPECT_EQ(0xF23456789ABCDEF0ull, positive64BitValueOf(p.longArgument(105, 0xF23456789ABCDEF0ull))); }},
      {106, "positive64BitValueOf", [&] { EXPECT_EQ(0xF23456789ABCDEF0ull, p.longResult(106, positive64BitIntegerFor(0xF23456789ABCDEF0ull))); }},
      {107, "signed64BitIntegerFor", [&] { EXPECT_EQ(-0x123456789ABLL, signed64BitValueOf(p.longArgument(107, static_cast<uint64_t>(-0x123456789ABLL)))); }},
      {108, "signed64BitValueOf", [&] { EXPECT_EQ(-0x123456789ABLL, static_cast<int64_t>(p.longResult(108, signed64BitIntegerFor(-0x123456789ABLL)))); }},
      {109, "isArray", [&] { EXPECT_EQ(1, W(109, arr)); EXPECT_EQ(0, W(109, weak)); }},
      {110, "forceInterruptCheck", [&] { vlInt pending = getInterruptPending(); W(110); EXPECT_EQ(pending, getInterruptPending()); }},
      {111, "fetchLong32ofObject", [&] { EXPECT_EQ(0x0BADF00D, W(111, 1, words)); }},
      {112, "getThisSessionID", [&] { globalSessionID = 4242; EXPECT_EQ(4242, W(112)); }},
      {113, "ioFilenamefromStringofLengthresolveAliases", [&] { char out[8] = "xxxxxxx"; W(113, word(out), word("abcdef"), 3, 0); EXPECT_STREQ("abc", out); }},
      {114, "vmEndianness", [&] { EXPECT_EQ(vmEndianness(), W(114)); }},
      // The callback slots reach the engine, which refuses: no primitive is
      // running, no callback is entered, no Quorl class answers the send.
      {115, "callbackEnter", [&] { vlInt id = -3; EXPECT_EQ(0, W(115, word(&id))); EXPECT_EQ(-3, id); }},
      {116, "callbackLeave", [&] { EXPECT_EQ(0, W(116, 1)); EXPECT_EQ(0, jmpDepth); }},
      {117, "addGCRoot", [&] { static vlInt root; EXPECT_EQ(1, W(117, word(&root))); EXPECT_EQ(1, removeGCRoot(&root)); }},
      {118, "removeGCRoot", [&] { static vlInt root; addGCRoot(&root); EXPECT_EQ(1, W(118, word(&root))); EXPECT_EQ(0, removeGCRoot(&root)); }},
      {119, "primitiveFailFor", [&] { W(119, 7); EXPECT_EQ(7, primFailCode); primFailCode = 0; }},
      {120, "setInterruptCheckChain", [&] { auto before = setInterruptCheckChain(nullptr); setInterruptCheckChain(before); EXPECT_EQ(word(fn(before)), W(120, word(fn(someHook)))); EXPECT_EQ(someHook, setInterruptCheckChain(before)); }},
      {121, "classQuorl", [&] { EXPECT_EQ(classQuorl(), W(121)); }},
      {122, "classUnsafeQuorl", [&] { EXPECT_EQ(classUnsafeQuorl(), W(122)); }},
      {123, "sendInvokeCallbackStackRegistersJmpbuf", [&] { EXPECT_EQ(0, W(123, 1, 2, 3, 4)); }},
      {124, "reestablishContextPriorToCallback", [&] { pushOperands({nil}); EXPECT_EQ(0, W(124, nil)); EXPECT_EQ(1, depth()); }},
      {125, "getStackPointer", [&] { pushOperands({nil, nil}); EXPECT_EQ(word(stackPointer), W(125)); }},
      {126, "isOopImmutable", [&] { EXPECT_EQ(isOopImmutable(arr), W(126, arr)); EXPECT_EQ(1, W(126, integerObjectOf(1))); }},
      {127, "isOopMutable", [&] { EXPECT_EQ(isOopMutable(arr), W(127, arr)); EXPECT_EQ(0, W(127, integerObjectOf(1))); }},
      {128, "methodArg", [&] { EXPECT_EQ(methodArg(0), W(128, 0)); EXPECT_NE(0, primFailCode); primFailCode = 0; }},
      {129, "objectArg", [&] { EXPECT_EQ(objectArg(0), W(129, 0)); EXPECT_NE(0, primFailCode); primFailCode = 0; }},
      {130, "integerArg", [&] { EXPECT_EQ(integerArg(0), W(130, 0)); EXPECT_NE(0, primFailCode); primFailCode = 0; }},
      {131, "floatArg", [&] { EXPECT_EQ(0.0, p.doubleResult(131, 0, 0)); EXPECT_NE(0, primFailCode); primFailCode = 0; }},
      {132, "methodReturnValue", [&] { pushOperands({nil, nil, nil}); W(132, arr); EXPECT_EQ(arr, top()); EXPECT_EQ(1, depth()); }},
      {134, "disownVM", [&] { EXPECT_EQ(1, W(134, 0)); }},
      {135, "ownVM", [&] { EXPECT_EQ(ownVM(0), W(135, 0)); vlInt other = 0; std::thread([&] { other = W(135, 0); }).join(); EXPECT_EQ(-1, other); }},
      {138, "utcMicroseconds", [&] { uint64_t before = ioUTCMicroseconds(); uint64_t t = p.longResult(138, 0); EXPECT_LE(before, t); EXPECT_LE(t, ioUTCMicroseconds()); }},
      {140, "isYoung", [&] { EXPECT_EQ(1, W(140, arr)); EXPECT_EQ(0, W(140, old)); }},
      {141, "isKindOfClass", [&] { EXPECT_EQ(1, W(141, bytes, heap.classString)); EXPECT_EQ(0, W(141, arr, heap.classString)); }},
      {142, "primitiveErrorTable", [&] { EXPECT_EQ(primitiveErrorTable(), W(142)); }},
      {143, "primitiveFailureCode", [&] { primFailCode = 12; EXPECT_EQ(12, W(143)); primFailCode = 0; }},
      {144, "instanceSizeOf", [&] { EXPECT_EQ(2, W(144, heap.classPoint)); }},
      {145, "sendInvokeCallbackContext", [&] { EXPECT_EQ(0, W(145, 0)); }},
      {146, "returnAsThroughCallbackContext", [&] { EXPECT_EQ(0, W(146, integerObjectOf(1), 0, nil)); }},
      {147, "signedMachineIntegerValueOf", [&] { EXPECT_EQ(-3, W(147, integerObjectOf(-3))); }},
      {148, "stackSignedMachineIntegerValue", [&] { pushOperands({integerObjectOf(-4), nil}); EXPECT_EQ(-4, W(148, 1)); }},
      {149, "positiveMachineIntegerValueOf", [&] { EXPECT_EQ(-1, W(149, positive32BitIntegerFor(0xFFFFFFFFu))); }},
      {150, "stackPositiveMachineIntegerValue", [&] { pushOperands({integerObjectOf(9), nil}); EXPECT_EQ(9, W(150, 1)); }},
      {151, "getInterruptPending", [&] { EXPECT_EQ(getInterruptPending(), W(151)); }},
      {152, "cStringOrNullFor", [&] { char* s = reinterpret_cast<char*>(static_cast<uvlIntptr_t>(W(152, bytes))); EXPECT_STREQ("hello", s); free(s); }},
      {153, "startOfQuorlData", [&] { EXPECT_EQ(word(startOfQuorlData(bytes)), W(153, bytes)); }},
      {154, "sizeOfQuorlData", [&] { EXPECT_EQ(sizeOfQuorlData(bytes), W(154, bytes)); }},
      {155, "signalNoResume", [&] {
         // Signalling changes the semaphore, so two identical objects are used: one signalled
         // directly, the other through the slot. Both the answers and the excess signal counts
         // left behind must agree. The counts are set to 0 first because a new object's fields are
         // nil, which is no number to count from.
         vlInt viaProxy = heap.newObject(40, NonIndexablePointerFormat, 3, nil), direct = heap.newObject(40, NonIndexablePointerFormat, 3, nil);
         storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, viaProxy, integerObjectOf(0));
         storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, direct, integerObjectOf(0));
         EXPECT_EQ(signalNoResume(direct), W(155, viaProxy));
         EXPECT_EQ(fetchPointerofObject(ExcessSignalsIndex, direct), fetchPointerofObject(ExcessSignalsIndex, viaProxy)); }},
      {156, "isImmediate", [&] { EXPECT_EQ(1, W(156, ch)); EXPECT_EQ(0, W(156, arr)); }},
      {157, "characterObjectOf", [&] { EXPECT_EQ(ch, W(157, 65)); }},
      {158, "characterValueOf", [&] { EXPECT_EQ(65, W(158, ch)); }},
      {159, "isCharacterObject", [&] { EXPECT_EQ(1, W(159, ch)); EXPECT_EQ(0, W(159, integerObjectOf(65))); }},
      {160, "isCharacterValue", [&] { EXPECT_EQ(1, W(160, 65)); EXPECT_EQ(0, W(160, -1)); }},
      {162, "pinObject", [&] { W(162, old); EXPECT_TRUE(isPinned(old)); }},
      {161, "isPinned", [&] { EXPECT_EQ(1, W(161, old)); EXPECT_EQ(0, W(161, arr)); }},
      {163, "unpinObject", [&] { W(163, old); EXPECT_FALSE(isPinned(old)); }},
  };
  // The name the plug-in reports for the index must match before the check runs; a mismatch ends
  // the test, since the remaining rows would call the wrong slots too. Clearing primFailCode keeps
  // a failure recorded by one row from affecting the next, and the trace names the row in the
  // messages of its check.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_STREQ(row.name, p.slots[row.index].name);
    primFailCode = 0;
    row.check();
  }
}

// A plug-in reaches its primitive's receiver and arguments through the
// proxy, never the caller's frame below them: a primitive declared with more
// arguments than its method has fails (5; a negative count 3) and leaves the
// stack, the caller's words included, as it was.
TEST_F(InterpreterProxy, StackAccessStopsAtThePrimitivesReceiverSlot) {
  // The four values differ, so a word that is read or written in the wrong place can be recognised
  // by its value.
  const vlInt receiver = integerObjectOf(10), argument = integerObjectOf(11), answer = integerObjectOf(12);
  const vlInt callersWord = integerObjectOf(99);
  struct Row {
    const char* name;
    // The slot index comes first, then the first two words passed to it: an offset or a count in
    // a, and in b the object to push for popthenPush.
    int slot;
    vlInt a, b;
    vlInt code;        // 0: allowed
    vlInt depthAfter;  // words from the receiver slot up, when allowed
  };
  // With two operands, offset 1 is the receiver and offset 2 the caller's word. Popping 2 may
  // empty the stack down to depth 0, and popthenPush of 2 leaves depth 1. The count 0x40000001
  // covers overflow: multiplied by the word size of 4 it wraps in 32 bits to 4, the distance of a
  // single word, so a bound tested only after scaling would let it through.
  const Row rows[] = {
      {"stackValue of the receiver", 11, 1, 0, 0, 2},
      {"stackValue below it", 11, 2, 0, 5, 2},
      {"stackValue far below it", 11, 0x10000000, 0, 5, 2},
      {"stackValue above the top", 11, -1, 0, 3, 2},
      {"stackIntegerValue below it", 9, 2, 0, 5, 2},
      {"stackObjectValue below it", 10, 2, 0, 5, 2},
      {"stackSignedMachineIntegerValue below it", 148, 2, 0, 5, 2},
      {"stackPositiveMachineIntegerValue below it", 150, 2, 0, 5, 2},
      {"pop of receiver and argument", 2, 2, 0, 0, 0},
      {"pop of a word below them", 2, 3, 0, 5, 2},
      {"pop of a negative count", 2, -1, 0, 3, 2},
      {"popthenPush over the receiver", 3, 2, answer, 0, 1},
      {"popthenPush over the caller's word", 3, 3, answer, 5, 2},
      {"popthenPush far below", 3, 0x40000001, answer, 5, 2},
      {"popthenPush of a negative count", 3, -1, answer, 3, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The stack is rebuilt for each row because the allowed pops move stackPointer and popthenPush
    // overwrites the receiver slot.
    vlInt* base = pushOperands({receiver, argument});
    // This is operandStack[31], directly behind the receiver slot and the last word of the array.
    // It stands for the calling frame, which begins where the primitive's operands end.
    base[1] = callersWord;
    char* before = stackPointer;
    primFailCode = 0;
    vlInt result = p.words(row.slot, row.a, row.b, 0, 0, 0);
    EXPECT_EQ(row.code, primFailCode);
    EXPECT_EQ(callersWord, base[1]) << "the caller's word below the receiver is untouched";
    if (row.code != 0) {
      // Among the slots in this table only stackValue answers nil on failure. The others must give
      // 0, and that includes stackObjectValue although it too answers an object when it succeeds.
      EXPECT_EQ(row.slot == 11 ? nilObj : 0, result) << "a neutral answer";
      EXPECT_EQ(before, stackPointer);
      EXPECT_EQ(receiver, base[0]);
      EXPECT_EQ(argument, base[-1]);
    } else {
      // Converts the expected depth back into an address: depth 2 gives base - 1, where the
      // argument is, depth 1 gives base, and depth 0 gives base + 1, just past the receiver. The
      // result itself is not checked for allowed rows.
      EXPECT_EQ(reinterpret_cast<char*>(base + 1) - 4 * row.depthAfter, stackPointer);
    }
    primFailCode = 0;
  }
  // The float reader takes the same bound.
  vlInt* base = pushOperands({receiver, argument});
  base[1] = callersWord;
  // Offset 2 names the caller's word, as in the table. This reader needs a separate call because
  // its result is a double, which p.words cannot return.
  EXPECT_EQ(0.0, p.doubleResult(8, 2, 0));
  EXPECT_EQ(5, primFailCode);
  primFailCode = 0;
  // The answer of the allowed popthenPush went into the receiver slot.
  pushOperands({receiver, argument});
  p.words(3, 2, answer, 0, 0, 0);
  // The table checked only where stackPointer ended up after this call; here the value is checked
  // too. Index 30 is where pushOperands places the receiver.
  EXPECT_EQ(answer, operandStack[30]);
  EXPECT_EQ(0, primFailCode);
}

// The collectors through the proxy, on a heap they can walk.
TEST_F(InterpreterProxy, CollectionSlotsRun) {
  PrimitiveHeap heap;
  vlInt young = heap.newObject(ArrayClassIndex, ArrayFormat, 1, nilObj);
  static vlInt root;
  // The collector updates the registered variable when it moves the object, so from the first
  // collection on the object must be reached through root; the local young may hold its former
  // address. root is static so that the registered address stays valid independently of this stack
  // frame.
  root = young;
  addGCRoot(&root);
  p.words(139, 0, 0, 0, 0, 0);  // tenuringIncrementalGC
  EXPECT_FALSE(isYoung(root)) << "a tenuring scavenge moves every survivor to old space";
  p.words(78, 0, 0, 0, 0, 0);  // fullGC
  // Reading the class index after the full collection shows that root still leads to an intact
  // array and was kept up to date if the object moved again.
  EXPECT_EQ(ArrayClassIndex, classIndexOf(root));
  // Has to come before the test ends, or later collections in this process would go on treating
  // the variable as a root after this heap is gone.
  removeGCRoot(&root);
}

TEST_F(InterpreterProxy, TheUnsupportedSlotsEndTheProcess) {
  // In this style googletest starts the test binary anew for each death statement instead of
  // continuing in a forked copy, which matters once a process may have had other threads, as the
  // check of slot 135 does. The child runs SetUp again, so the plug-in is bound there too. The
  // second argument of EXPECT_DEATH is matched against the child's error output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(p.words(54, 0, 0, 0, 0, 0), "shouldNotImplement");          // characterTable
  EXPECT_DEATH(p.words(79, 0, 0, 0, 0, 0), "shouldNotImplement");          // incrementalGC
  EXPECT_DEATH(p.words(136, word(fn(someHook)), 1, 0, 0, 0), "ticker unsupported in this VM");
  EXPECT_DEATH(p.words(137, word(fn(someHook)), 1, 1, 0, 0), "ticker unsupported in this VM");
}

// Calls the core function directly, not through the table. Field 0 of a character is legitimate
// and answers its value, as the row for slot 18 shows, so the character is asked for field 1; a
// small integer is refused at field 0 already. The code is cleared in between, since otherwise the
// second check could pass on the failure left by the first.
TEST_F(InterpreterProxy, FieldsOfImmediatesAreNotRead) {
  primFailCode = 0;
  EXPECT_EQ(0, interceptFetchIntegerofObject(1, characterObjectOf(65)));
  EXPECT_EQ(1, primFailCode);
  primFailCode = 0;
  EXPECT_EQ(0, interceptFetchIntegerofObject(0, integerObjectOf(3)));
  EXPECT_EQ(1, primFailCode);
}

}  // namespace
