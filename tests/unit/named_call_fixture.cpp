// The shared fixture of the named-primitive and explicit-argument call tests.
#include "tests/unit/named_call_fixture.h"

#include "platform/modules/plugin_registry.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/gc/become.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/scavenger.h"

// Sets up by hand what a primitive call needs, so that tests can run primitives directly.
// CallStack lays operands below a made-up frame and points the interpreter's globals at them,
// while the allocation helpers build the String, literal Array and compiled method that primitive
// 117 reads. The functions in testExports work on the same globals, and some record their calls in
// the counters below, which keep adding up until resetTestFunctionCounts. The module has to be
// registered before a name from it can be bound.
const char* const NamedCallTestModule = "NamedCallTest";
int failsWithNoMemoryCalls = 0;
int answersReceiverCalls = 0;
std::vector<std::pair<vlInt, vlInt>> collectionsAtNoMemoryCalls;

void resetTestFunctionCounts() {
  failsWithNoMemoryCalls = 0;
  answersReceiverCalls = 0;
  collectionsAtNoMemoryCalls.clear();
}

// The stack grows towards lower addresses: operand i goes to words[86 - i]. A receiver and two
// arguments fill words 86, 85 and 84, with the stack pointer at 84 and argumentCount 2. An empty
// list would make argumentCount -1, so pass at least the receiver.
vlInt* CallStack::lay(const std::vector<vlInt>& operands) {
  for (vlInt& w : words) w = integerObjectOf(-99);
  char* fp = reinterpret_cast<char*>(&words[FrameIndex]);
  frameCallerFPput(fp, nullptr);
  frameReturnAddressput(fp, 0);
  frameWordAt(fp, FrameFirstArgumentOffset) = nilObj;  // the stacked receiver
  frameMethodFieldput(fp, nilObj);
  frameContextput(fp, nilObj);
  frameWordAt(fp, IFrameFlagsOffset) = iframeFlagsFor(0, false, false);
  frameWordAt(fp, IFrameSavedIPOffset) = 0;
  frameWordAt(fp, IFrameReceiverOffset) = nilObj;
  vlInt n = static_cast<vlInt>(operands.size());
  for (vlInt i = 0; i < n; i++) words[ReceiverIndex - i] = operands[static_cast<size_t>(i)];
  framePointer = fp;
  stackPointer = reinterpret_cast<char*>(&words[ReceiverIndex - (n - 1)]);
  argumentCount = n - 1;
  primitiveReceiverSlot = reinterpret_cast<char*>(&words[ReceiverIndex]);
  return receiverSlot();
}

std::vector<vlInt> CallStack::snapshot() const {
  return std::vector<vlInt>(reinterpret_cast<const vlInt*>(stackPointer), words + Words);
}

vlInt CallStack::call(void (*fn)(void), const std::vector<vlInt>& operands) {
  lay(operands);
  primFailCode = 0;
  fn();
  return primFailCode;
}

vlInt methodWithLiteral(vlInt primitive, vlInt numArgs, vlInt literal, vlInt numLiterals) {
  vlInt slots = 1 + numLiterals + 1;  // one word of bytecodes: callPrimitive and a return
  vlInt m = allocateNewSpaceSlotsformatclassIndex(slots, FirstCompiledMethodFormat, 57);
  vlInt header = numLiterals | (numArgs << MethodHeaderArgCountShift) | (primitive != 0 ? 1 << 16 : 0);
  storePointerUncheckedofObjectwithValue(0, m, integerObjectOf(header));
  for (vlInt i = 1; i <= numLiterals; i++) storePointerUncheckedofObjectwithValue(i, m, nilObj);
  if (numLiterals >= 1) storePointerUncheckedofObjectwithValue(1, m, literal);
  // Slot 0 is the header, so the bytecodes start after numLiterals + 1 words, at byte 16 for the
  // default three literals. The primitive number is stored low byte first: 117 becomes 117, 0.
  vlInt pc = 4 * (numLiterals + 1);
  storeByteofObjectwithValue(pc, m, PrimaryCallPrimitiveBytecode);
  storeByteofObjectwithValue(pc + 1, m, primitive & 0xFF);
  storeByteofObjectwithValue(pc + 2, m, primitive >> 8);
  storeByteofObjectwithValue(pc + 3, m, 120);  // return self
  if (slots & 1) storePointerUncheckedofObjectwithValue(slots, m, 0);
  return m;
}

vlInt stringOf(const std::string& text) {
  vlInt n = static_cast<vlInt>(text.size());
  vlInt slots = (n + 3) / 4;
  // The format also tells how many bytes of the last slot are unused: 15 characters take four
  // slots, and (4 - 15) & 3 = 1 byte is left over.
  vlInt s = allocateNewSpaceSlotsformatclassIndex(slots, FirstByteFormat + ((4 - n) & 3), ByteStringClassIndex);
  for (vlInt i = 0; i < 4 * slots; i++) storeByteofObjectwithValue(i, s, i < n ? static_cast<unsigned char>(text[i]) : 0);
  if (slots & 1) storePointerUncheckedofObjectwithValue(slots, s, 0);
  return s;
}

vlInt namedLiteral(const char* module, const char* function, vlInt depth, vlInt index) {
  vlInt moduleName = module == nullptr ? nilObj : stringOf(module);
  vlInt functionName = stringOf(function);
  vlInt literal = allocateNewSpaceSlotsformatclassIndex(4, ArrayFormat, ArrayClassIndex);
  storePointerUncheckedofObjectwithValue(0, literal, moduleName);
  storePointerUncheckedofObjectwithValue(1, literal, functionName);
  storePointerUncheckedofObjectwithValue(2, literal, integerObjectOf(depth));
  storePointerUncheckedofObjectwithValue(3, literal, integerObjectOf(index));
  return literal;
}

namespace {

vlInt* sp() { return reinterpret_cast<vlInt*>(stackPointer); }

vlInt setInterpreter(void*) { return 1; }

// Fails for want of memory every time.
void failsWithNoMemory() {
  failsWithNoMemoryCalls++;
  // Recorded before failing, so entry i holds the counts as call i began, and neighbouring entries
  // show which collection ran in between.
  collectionsAtNoMemoryCalls.emplace_back(statScavenges, statFullGCs);
  primFailCode = 9;
}
// Answers its receiver.
void answersReceiver() {
  answersReceiverCalls++;
  stackPointer += 4 * argumentCount;
}
void failsWithGenericCode() { primFailCode = 1; }
void failsWithBadArgument() { primFailCode = 3; }
// Answers 7 without popping its arguments.
void leavesItsArguments() { sp()[0] = integerObjectOf(7); }
// Fails with 3 while an operand is a forwarder, else answers its receiver.
void refusesForwarders() {
  for (vlInt i = 0; i <= argumentCount; i++)
    if (isOopForwarded(sp()[i])) {
      primFailCode = 3;
      return;
    }
  answersReceiver();
}

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// The byte after a name's terminator is its accessor depth: once bound, 0xFF shows up in the
// literal as -1 and 0x00 as 0. The row of nulls ends the table.
ExportEntry testExports[] = {
    {"NamedCallTest", "answersReceiver\0\xFF", fn(answersReceiver)},
    {"NamedCallTest", "failsWithBadArgument\0\xFF", fn(failsWithBadArgument)},
    {"NamedCallTest", "failsWithGenericCode\0\xFF", fn(failsWithGenericCode)},
    {"NamedCallTest", "failsWithNoMemory\0\xFF", fn(failsWithNoMemory)},
    {"NamedCallTest", "leavesItsArguments\0\xFF", fn(leavesItsArguments)},
    {"NamedCallTest", "refusesForwarders\0\x00", fn(refusesForwarders)},
    {"NamedCallTest", "setInterpreter\0\x7F", fn(setInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // namespace

void registerNamedCallTestModule() {
  // The registration lasts for the whole process but fixtures ask for it before each test, so the
  // flag keeps the table from being added twice.
  static bool registered = false;
  if (!registered) ioAddInternalPluginPrimitives(testExports);
  registered = true;
}
