// IA32ABI on a test heap, for what the image cannot show: the Quorl test the
// module offers other modules by name, and a free of an address inside the
// object memory.
#include <gtest/gtest.h>

#include "platform/modules/module_loader.h"
#include "plugins/IA32ABI/ia32abi_internal.h"
#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/test_plugins.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"

namespace {

// Loads IA32ABI functions by name on a small heap and checks what they accept and refuse. The
// fixture builds a Quorl class and a subclass of it, which the type test must tell from a plain
// byte array. The other test hands addresses of heap objects to both free primitives and expects
// the same refusal code.
constexpr vlInt QuorlIndex = 64, QuorlSubclassIndex = 65, ByteArrayClassIndex = 54;

struct IA32ABIModule : testing::Test {
  PrimitiveHeap heap;

  void SetUp() override {
    useFixturePlugins();
    vlInt quorlClass = heap.makeClass(FirstByteFormat, 0, QuorlIndex);
    vlInt subclass = heap.makeClass(FirstByteFormat, 0, QuorlSubclassIndex);
    // Slot 0 links the subclass to its superclass; without it the subclass case below would have
    // no path to Quorl.
    storePointerUncheckedofObjectwithValue(0, subclass, quorlClass);
    storePointerUncheckedofObjectwithValue(ClassQuorl, heap.specialObjects, quorlClass);
  }
};

TEST_F(IA32ABIModule, IsQuorlByName) {
  auto isQuorl = reinterpret_cast<vlInt (*)(vlInt)>(ioLoadFunctionFrom("isQuorl", "IA32ABI"));
  ASSERT_NE(nullptr, isQuorl);
  EXPECT_EQ(1, isQuorl(heap.newBytes(QuorlIndex, {4, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(1, isQuorl(heap.newBytes(QuorlSubclassIndex, {}))) << "of a subclass";
  EXPECT_EQ(0, isQuorl(heap.newBytes(ByteArrayClassIndex, {4, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(0, isQuorl(integerObjectOf(3)));
}

TEST_F(IA32ABIModule, NoFreeInsideTheObjectMemory) {
  // The pointer is dropped: this checks that the name resolves, while the calls below use the
  // linked functions directly.
  ASSERT_NE(nullptr, ioLoadFunctionFrom("primFree", "IA32ABI"));
  vlInt object = heap.newBytes(ByteArrayClassIndex, std::vector<uint8_t>(64, 0));
  PrimitiveCall bare = callPrimitiveFunction(primFree, {nilObj, positive32BitIntegerFor(static_cast<uvlInt>(object) + 8)});
  EXPECT_EQ(ia32abi::ErrNotFreeable, bare.code);
  EXPECT_TRUE(bare.stackIntact);
  vlInt boxed = heap.newBytes(QuorlIndex, std::vector<uint8_t>(8, 0));
  storeLong32ofObjectwithValue(0, boxed, -64);
  // Word 1 carries the address, 8 bytes past the oop and so just after the header.
  storeLong32ofObjectwithValue(1, boxed, object + 8);
  PrimitiveCall viaQuorl = callPrimitiveFunction(primBoxedFree, {boxed});
  EXPECT_EQ(ia32abi::ErrNotFreeable, viaQuorl.code);
  EXPECT_EQ(object + 8, fetchLong32ofObject(1, boxed)) << "a refused free leaves the fields";
}

}  // namespace
