// Methods with primitives compiled by the driver, in both sets, and called
// natively the way a send enters them: quick primitives answer without a
// body; a primitive generator answers inline and a failure runs the body in
// a frame (every method with a primitive gets one); a named primitive's call
// is re-pointed when its function is bound and when the binding is flushed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "jit/compiler_internal.h"
#include "jit/primitive_generators.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"

namespace {

using imgbuild::BytecodeSet;

// Compiles one-line methods with the driver and enters their machine code directly, then checks
// the answers and the call words embedded in that code. A test gets an entry from compiled(),
// enters it with run() through a send thunk in a page of its own, and reads code bytes with the
// two static helpers. Each test goes through the Primary and the Alternate bytecode set. The call
// offsets and the method cache are engine globals shared by the passes, so they are cleared or
// flushed between them.
class PrimitiveMethods : public CodeZoneTest {
 protected:
  void SetUp() override {
    CodeZoneTest::SetUp();
    // The page must be writable for the thunk to be written and executable for run() to enter it.
    thunk = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, thunk);
    writeSendThunkAt(thunk);
  }
  void TearDown() override {
    munmap(thunk, 4096);
    CodeZoneTest::TearDown();
  }

  JexMethod* compiled(const std::string& source, BytecodeSet set) {
    vlInt m = installedMethod(*compiledByBuilder(source, set), true);
    vlInt result = compileJexMethod(m, nilObj);
    // The result is either an entry address or an error code from -8 to -1. Testing for a negative
    // value would not do: an entry at 0x90000000 is also negative as a signed 32-bit vlInt, yet
    // valid.
    EXPECT_FALSE(result >= -8 && result < 0) << source << ": " << result;
    if (result >= -8 && result < 0) return nullptr;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }

  vlInt run(JexMethod* entry, vlInt receiver, vlInt a0 = 0, vlInt a1 = 0, vlInt a2 = 0, vlInt a3 = 0) {
    using Thunk = vlInt (*)(uvlIntptr_t, vlInt, vlInt, vlInt, vlInt, vlInt, vlInt);
    // The thunk takes four argument slots whatever the method's arity; numArgs goes last, and
    // slots the caller leaves out are 0.
    return reinterpret_cast<Thunk>(thunk)(reinterpret_cast<uvlIntptr_t>(entry) + jmNoCheckEntryOffset, receiver, a0, a1,
                                          a2, a3, entry->numArgs);
  }

  // The 32-bit word ending at offset from the entry's start.
  static uvlInt wordEndingAt(const JexMethod* entry, vlInt offset) {
    uvlInt word;
    // The offset marks the byte after the word, so 20 reads bytes 16 to 19. memcpy is used because
    // a word inside machine code need not be aligned.
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(entry) + offset - 4, 4);
    return word;
  }
  // Where the rel32 call or jump ending at offset goes.
  static uvlIntptr_t targetOfCallEndingAt(const JexMethod* entry, vlInt offset) {
    // A rel32 counts from the end of its instruction. The unsigned sum wraps, so backward targets
    // work too: entry 0x1000, offset 0x20 and word 0xFFFFFFF0 give 0x1010.
    return reinterpret_cast<uvlIntptr_t>(entry) + static_cast<uvlIntptr_t>(offset) + wordEndingAt(entry, offset);
  }

  void* thunk = nullptr;
};

TEST_F(PrimitiveMethods, QuickPrimitivesAnswerWithoutABody) {
  // Each body answers something other than its primitive does, so a body run by mistake shows.
  // That is why 259, which answers nil, has ^3 where the others have ^nil.
  const struct {
    const char* source;
    vlInt expected;  // a SmallInteger value, or below -100 for an object
  } cases[] = {
      {"q <primitive: 256> ^nil", -101},
      {"q <primitive: 257> ^nil", -102},
      {"q <primitive: 259> ^3", -103},
      {"q <primitive: 260> ^nil", -1},
      {"q: x <primitive: 263> ^nil", 2},
      {"q: x with: y <primitive: 265> ^nil", 22},
  };
  vlInt receiver = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
  // The slots hold 11, 22 and 33, so an answer tells which slot was read: primitive 265 answers
  // 22, the second.
  for (vlInt i = 0; i < 3; i++) storePointerUncheckedofObjectwithValue(i, receiver, integerObjectOf(11 * (i + 1)));
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.source);
      // Each compiled right after a method with a frame, which leaves nothing behind.
      ASSERT_NE(nullptr, compiled("framed ^self foo: 1", set));
      JexMethod* entry = compiled(c.source, set);
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ(0u, jexStackCheckOffset(entry)) << "a quick method has no frame";
      // The oops of these objects are known only at run time, so the table holds markers for them.
      // They lie below -100 because -1 is itself an expected SmallInteger.
      vlInt expected = c.expected == -101   ? receiver
                       : c.expected == -102 ? trueObj
                       : c.expected == -103 ? nilObj
                                            : integerObjectOf(c.expected);
      EXPECT_EQ(expected, run(entry, receiver, integerObjectOf(5), integerObjectOf(6)));
    }
  }
}

TEST_F(PrimitiveMethods, AGeneratedPrimitiveAnswersInlineAndAFailureRunsTheBodyInAFrame) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    JexMethod* entry = compiled("plus: x <primitive: 1> ^x", set);
    ASSERT_NE(nullptr, entry);
    EXPECT_NE(0u, jexStackCheckOffset(entry)) << "the body has a frame";
    // The sum 7 can only come from the primitive, since the body would answer the argument, 4.
    EXPECT_EQ(integerObjectOf(7), run(entry, integerObjectOf(3), integerObjectOf(4)));
    // Overflow and a non-SmallInteger argument fail into the body, which
    // answers its argument.
    EXPECT_EQ(integerObjectOf(1), run(entry, integerObjectOf(1073741823), integerObjectOf(1)));
    EXPECT_EQ(nilObj, run(entry, integerObjectOf(3), nilObj));
  }
}

TEST_F(PrimitiveMethods, ANamedPrimitivesCallIsRepointedWhenBoundAndWhenFlushed) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    clearPrimitiveCallOffsets();
    JexMethod* entry = compiled("named: x <primitive: 'primitiveThing' module: 'NoSuchModule'> ^x", set);
    ASSERT_NE(nullptr, entry);
    // The offset tables are indexed by argument count, here 1. They were cleared before compiling,
    // so a nonzero value was recorded by this compilation.
    const vlInt setOffset = externalSetPrimOffsets[1];
    const vlInt jumpOffset = externalPrimJumpOffsets[1];
    ASSERT_NE(0, setOffset);
    ASSERT_NE(0, jumpOffset) << "the named primitive returns through the primitive-return routine";
    EXPECT_EQ(0, externalPrimCallOffsets[1]);
    const uvlIntptr_t externalCall = reinterpret_cast<uvlIntptr_t>(&primitiveExternalCall);
    // The function's address appears twice in the code, once as an absolute word and once as the
    // target of a relative jump. Rebinding has to change both.
    EXPECT_EQ(externalCall, wordEndingAt(entry, setOffset));
    EXPECT_EQ(externalCall, targetOfCallEndingAt(entry, jumpOffset));
    // A second method of the same argument count has the same layout.
    JexMethod* other = compiled("other: y <primitive: 'primitiveOther' module: 'NoSuchModule'> ^nil", set);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(externalCall, targetOfCallEndingAt(other, jumpOffset));

    // primitiveFail serves only as a different address to bind; the method is never run here.
    const uvlIntptr_t bound = reinterpret_cast<uvlIntptr_t>(&primitiveFail);
    rewritePrimInvocationInto(entry, reinterpret_cast<void (*)(void)>(bound));
    EXPECT_EQ(bound, wordEndingAt(entry, setOffset));
    EXPECT_EQ(bound, targetOfCallEndingAt(entry, jumpOffset));
    EXPECT_EQ(externalCall, targetOfCallEndingAt(other, jumpOffset)) << "only the one method changes";
    flushExternalPrimitiveOf(entry->methodObject);
    EXPECT_EQ(externalCall, wordEndingAt(entry, setOffset));
    EXPECT_EQ(externalCall, targetOfCallEndingAt(entry, jumpOffset));
  }
}

TEST_F(PrimitiveMethods, PerformEntersTheCachedMethodsMachineCodeWithoutTheSelector) {
  // t3 and u3 answer their first and last arguments, so together they show that all the arguments
  // moved down one place when the selector was dropped.
  const char* targets[] = {"t0 ^b", "t1: x ^x", "t2: x with: y ^y", "t3: x with: y with: z ^x", "u3: x with: y with: z ^z"};
  const char* performs[] = {"p: s <primitive: 83> ^nil", "p: s with: x <primitive: 83> ^nil",
                            "p: s with: x with: y <primitive: 83> ^nil",
                            "p: s with: x with: y with: z <primitive: 83> ^nil"};
  vlInt receiver = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
  for (vlInt i = 0; i < 3; i++) storePointerUncheckedofObjectwithValue(i, receiver, integerObjectOf(11 * (i + 1)));
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    // Each target under a selector of its own, in the cache for the receiver's class.
    JexMethod* entries[5];
    vlInt selectors[5];
    for (int i = 0; i < 5; i++) {
      entries[i] = compiled(targets[i], set);
      ASSERT_NE(nullptr, entries[i]);
      selectors[i] = allocateNewSpaceSlotsformatclassIndex(0, EmptyFormat, PlainClassIndex);
      // The probe has to be the one the engine's lookup computes, or perform misses the entry.
      // Before masking, selector 0x1000 with class index 20 gives 0x1000 ^ 80 = 0x1050.
      uvlInt hash = static_cast<uvlInt>(selectors[i]) ^ (static_cast<uvlInt>(PlainClassIndex) << 2);
      vlInt* e = &methodCache[(hash & MethodCacheMask) + MethodCacheSelector];
      e[0] = selectors[i];
      e[1] = PlainClassIndex;
      e[2] = entries[i]->methodObject;
      e[3] = 0;
    }
    JexMethod* perform[4];
    for (int n = 0; n < 4; n++) {
      perform[n] = compiled(performs[n], set);
      ASSERT_NE(nullptr, perform[n]);
    }
    const vlInt a = integerObjectOf(1), b = integerObjectOf(2), c = integerObjectOf(3);
    // t0 answers the receiver's second slot, 22, so the receiver must arrive intact. A perform
    // that failed would run its own body and answer nil, which no case expects.
    EXPECT_EQ(integerObjectOf(22), run(perform[0], receiver, selectors[0]));
    EXPECT_EQ(a, run(perform[1], receiver, selectors[1], a));
    EXPECT_EQ(b, run(perform[2], receiver, selectors[2], a, b));
    EXPECT_EQ(a, run(perform[3], receiver, selectors[3], a, b, c));
    EXPECT_EQ(c, run(perform[3], receiver, selectors[4], a, b, c));
    // The next pass compiles new methods under new selectors, so this pass's entries must not stay
    // behind.
    flushMethodCache();
  }
}

}  // namespace
