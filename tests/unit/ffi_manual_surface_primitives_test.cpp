// VorlaneFFIPrims' manual-surface primitives over the fixture surface module,
// bound by name as the image binds them: a surface made, given pixels and
// destroyed; pixels only inside a live allocated block with room for every
// row; a block under a surface never freed; identifiers no creation answered
// refused; the argument counts (5 for the creation, 1 for the others).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/modules/manual_surfaces.h"
#include "platform/modules/module_loader.h"
#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/surface_plugin_fixture.h"
#include "tests/unit/test_plugins.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"

namespace {

constexpr vlInt ByteArrayClassIndex = 54;
constexpr vlInt ExternalAddressClassIndex = 80;
// The failure code of a creation called with the wrong number of arguments; the other refusals
// tested here give 1.
constexpr vlInt BadArgumentCount = 5;

using Primitive = void (*)();

// Binds the primitives anew for each test and wraps their calls. In every operand list the first
// value is the receiver and the arguments follow, all as tagged objects.
struct ManualSurfacePrimitives : testing::Test {
  PrimitiveHeap heap;
  Primitive create = nullptr, destroy = nullptr, setPointer = nullptr, allocate = nullptr, release = nullptr;

  void SetUp() override {
    useFixturePlugins();
    // The class must stand in the special objects array before a test allocates a block, since the
    // blocks' addresses are read back out of byte objects.
    vlInt externalAddress = heap.makeClass(FirstByteFormat, 0, ExternalAddressClassIndex);
    storePointerUncheckedofObjectwithValue(ClassExternalAddress, heap.specialObjects, externalAddress);
    create = bind("primitiveCreateManualSurface");
    destroy = bind("primitiveDestroyManualSurface");
    setPointer = bind("primitiveSetManualSurfacePointer");
    allocate = bind("primitiveFFIAllocate");
    release = bind("primitiveFFIFree");
    // After the module's initialisation, which binds the surface functions
    // to whatever surface module there was.
    bindFixtureSurfacePlugin();
  }

  static Primitive bind(const char* name) {
    auto primitive = reinterpret_cast<Primitive>(ioLoadFunctionFrom(name, "VorlaneFFIPrims"));
    EXPECT_NE(nullptr, primitive) << name;
    return primitive;
  }

  static vlInt i(vlInt value) { return integerObjectOf(value); }

  // An address as the image holds it: malloc's may lie above the SmallIntegers.
  static vlInt addressOop(uint32_t address) { return positive32BitIntegerFor(address); }

  // The object's bytes hold the address itself, 32 bits wide, and are copied out instead of being
  // read as an integer object.
  static uint32_t addressIn(vlInt externalAddress) {
    uint32_t address;
    memcpy(&address, reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(externalAddress))), 4);
    return address;
  }

  // Answers the object that holds the block's address, not the address; releasing the block needs
  // that object as receiver.
  vlInt newBlock(vlInt bytes) {
    PrimitiveCall call = callPrimitiveFunction(allocate, {nilObj, i(bytes)});
    EXPECT_EQ(0, call.code);
    return call.result;
  }

  // A surface made through the primitive; its identifier.
  vlInt newSurface(vlInt width, vlInt height, vlInt pitch, vlInt depth) {
    // Five arguments follow the receiver, in the order width, height, pitch, depth and flag. The
    // identifier comes back as a SmallInteger.
    PrimitiveCall call = callPrimitiveFunction(create, {nilObj, i(width), i(height), i(pitch), i(depth), trueObj});
    EXPECT_EQ(0, call.code);
    EXPECT_TRUE(call.balanced);
    EXPECT_TRUE(isIntegerObject(call.result));
    return integerValueOf(call.result);
  }

  // at() throws for an identifier that is not registered, where the index operator would quietly
  // add an empty entry and upset the counts the tests make.
  static ManualSurface* record(vlInt id) { return static_cast<ManualSurface*>(fixtureSurfaces.at(static_cast<int>(id))); }

  // Answers the primitive's failure code: 0 when the pixels were taken, 1 when they were refused.
  vlInt point(vlInt id, uint32_t address) {
    return callPrimitiveFunction(setPointer, {nilObj, i(id), addressOop(address)}).code;
  }
};

TEST_F(ManualSurfacePrimitives, MadePointedAndDestroyedAndItsBlockFreedOnlyAfter) {
  vlInt id = newSurface(4, 2, 16, 32);
  ASSERT_EQ(1u, fixtureSurfaces.count(static_cast<int>(id)));
  EXPECT_EQ(nullptr, record(id)->pixels);
  // 32 bytes is exactly what the surface needs: 2 rows at a pitch of 16.
  vlInt block = newBlock(32);
  uint32_t address = addressIn(block);

  EXPECT_EQ(0, point(id, address));
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), record(id)->pixels);
  int pitch = 0;
  // A lock hands out the very pixels set through the primitive. The unlock below must pair with
  // it, because a locked surface refuses new pixels.
  EXPECT_EQ(record(id)->pixels, manualSurfaceLock(record(id), &pitch, 0, 0, 4, 2));
  manualSurfaceUnlock(record(id), 0, 0, 4, 2);

  // The block is the receiver here and there is no argument.
  PrimitiveCall freed = callPrimitiveFunction(release, {block});
  EXPECT_EQ(1, freed.code) << "the surface still draws into the block";
  // A refused call has to leave its operands on the stack, and the address in the object too, so
  // that the release can be tried again later.
  EXPECT_TRUE(freed.stackIntact);
  EXPECT_EQ(address, addressIn(block));

  PrimitiveCall destroyed = callPrimitiveFunction(destroy, {nilObj, i(id)});
  EXPECT_EQ(0, destroyed.code);
  EXPECT_TRUE(destroyed.balanced);
  EXPECT_EQ(nilObj, destroyed.result) << "answers the receiver";
  EXPECT_EQ(0u, fixtureSurfaces.count(static_cast<int>(id)));
  EXPECT_EQ(1, callPrimitiveFunction(destroy, {nilObj, i(id)}).code) << "destroyed twice";
  // With the surface gone the same release succeeds, and it zeroes the address in the object, so
  // the freed block cannot be reached through it.
  EXPECT_EQ(0, callPrimitiveFunction(release, {block}).code);
  EXPECT_EQ(0u, addressIn(block));
}

TEST_F(ManualSurfacePrimitives, PixelsLieInALiveBlockWithRoomForEveryRow) {
  // 2 rows of 16 bytes: the surface module may touch 32 bytes from the pixels.
  vlInt id = newSurface(4, 2, 16, 32);
  uint32_t a = addressIn(newBlock(32));
  uint32_t b = addressIn(newBlock(40));
  vlInt freedBlock = newBlock(32);
  uint32_t freed = addressIn(freedBlock);
  ASSERT_EQ(0, callPrimitiveFunction(release, {freedBlock}).code);  // last: no later block takes its place
  // Readable memory of 64 bytes, enough for the surface, but inside the object heap and not from
  // the allocation primitive, so it must be refused.
  vlInt heapBytes = heap.newBytes(ByteArrayClassIndex, std::vector<uint8_t>(64));
  uint32_t inHeap = static_cast<uint32_t>(firstIndexableField(heapBytes));
  struct Case {
    const char* what;
    uint32_t address;
    // Whether the address is taken depends on what is left of the block after it: 40 - 8 leaves
    // the 32 bytes needed, while 40 - 12 and 32 - 4 leave 28.
    bool taken;
  } cases[] = {
      {"a block's start", a, true},
      {"4 bytes in: 28 left", a + 4, false},
      {"8 bytes into 40", b + 8, true},
      {"12 bytes into 40", b + 12, false},
      {"a freed block", freed, false},
      {"an object's bytes", inHeap, false},
      {"an address nothing allocated", 0x1000, false},
      {"no pixels", 0, true},
  };
  // Holds the pixels last accepted. A refused address must leave these in place, not clear them;
  // address 0 is accepted and does clear them.
  void* before = record(id)->pixels;
  for (const Case& c : cases) {
    EXPECT_EQ(c.taken ? 0 : 1, point(id, c.address)) << c.what;
    if (c.taken) before = reinterpret_cast<void*>(static_cast<uintptr_t>(c.address));
    EXPECT_EQ(before, record(id)->pixels) << c.what;
  }
  // A surface of no rows takes the start of a block of no bytes.
  vlInt empty = newSurface(4, 0, 16, 32);
  EXPECT_EQ(0, point(empty, addressIn(newBlock(0))));
  EXPECT_EQ(0, callPrimitiveFunction(destroy, {nilObj, i(empty)}).code);
  EXPECT_EQ(0, callPrimitiveFunction(destroy, {nilObj, i(id)}).code);
}

TEST_F(ManualSurfacePrimitives, ALockedSurfaceKeepsItsPixelsAndItsBlock) {
  vlInt id = newSurface(4, 2, 16, 32);
  vlInt first = newBlock(32), second = newBlock(32);
  ASSERT_EQ(0, point(id, addressIn(first)));
  int pitch = 0;
  ASSERT_NE(nullptr, manualSurfaceLock(record(id), &pitch, 0, 0, 4, 2));
  // The second block is live and large enough, so the lock alone is the reason for the refusal.
  EXPECT_EQ(1, point(id, addressIn(second)));
  manualSurfaceUnlock(record(id), 0, 0, 4, 2);
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(addressIn(first))), record(id)->pixels);
  // The unlock does not release the block: the surface still points into it. The second block was
  // never taken and can go at once.
  EXPECT_EQ(1, callPrimitiveFunction(release, {first}).code);
  EXPECT_EQ(0, callPrimitiveFunction(release, {second}).code);
  // Address 0 detaches the surface from its block without destroying it, which is enough to let
  // the block be freed.
  EXPECT_EQ(0, point(id, 0));
  EXPECT_EQ(0, callPrimitiveFunction(release, {first}).code) << "no surface draws into it any more";
  EXPECT_EQ(0, callPrimitiveFunction(destroy, {nilObj, i(id)}).code);
}

TEST_F(ManualSurfacePrimitives, RefusalsAndArgumentCounts) {
  struct Case {
    const char* what;
    // Points at the fixture's member, which SetUp has filled by the time the loop calls through
    // it.
    Primitive* primitive;
    std::vector<vlInt> operands;
    vlInt code;
  };
  vlInt t = trueObj;
  // A surface the surface module holds that no creation here answered.
  vlInt foreign = createManualSurface(4, 2, 16, 32, 0);
  ASSERT_GE(foreign, 0);
  vlInt block = newBlock(32);
  vlInt address = addressOop(addressIn(block));
  // A value that needs five bytes and so cannot be a 32-bit address.
  vlInt tooLarge = heap.newLargeInteger(false, "10000000000", 5);
  // The short pitch is one byte under the least possible: 4 pixels of 32 bits take 16 bytes. Only
  // the creation tells a wrong argument count apart by its code; the other two primitives answer 1
  // for that as well.
  std::vector<Case> cases = {
      {"create, 4 arguments", &create, {nilObj, i(4), i(2), i(16), i(32)}, BadArgumentCount},
      {"create, 6 arguments", &create, {nilObj, i(4), i(2), i(16), i(32), t, t}, BadArgumentCount},
      {"create, depth 0", &create, {nilObj, i(4), i(2), i(16), i(0), t}, 1},
      {"create, short pitch", &create, {nilObj, i(4), i(2), i(15), i(32), t}, 1},
      {"create, height nil", &create, {nilObj, i(4), nilObj, i(16), i(32), t}, 1},
      {"create, flag not a Boolean", &create, {nilObj, i(4), i(2), i(16), i(32), i(1)}, 1},
      {"destroy, unknown", &destroy, {nilObj, i(9999)}, 1},
      {"destroy, made elsewhere", &destroy, {nilObj, i(foreign)}, 1},
      {"destroy, not an integer", &destroy, {nilObj, nilObj}, 1},
      {"destroy, no argument", &destroy, {nilObj}, 1},
      {"destroy, 2 arguments", &destroy, {nilObj, i(1), i(1)}, 1},
      {"pointer, unknown", &setPointer, {nilObj, i(9999), address}, 1},
      {"pointer, made elsewhere", &setPointer, {nilObj, i(foreign), address}, 1},
      {"pointer, negative", &setPointer, {nilObj, i(foreign), i(-1)}, 1},
      {"pointer, beyond 32 bits", &setPointer, {nilObj, i(foreign), tooLarge}, 1},
      {"pointer, 1 argument", &setPointer, {nilObj, i(1)}, 1},
      {"pointer, 3 arguments", &setPointer, {nilObj, i(1), address, address}, 1},
  };
  for (const Case& c : cases) {
    PrimitiveCall call = callPrimitiveFunction(*c.primitive, c.operands);
    EXPECT_EQ(c.code, call.code) << c.what;
    EXPECT_TRUE(call.stackIntact) << c.what;
  }
  // The arguments are good ones, so only the module's refusal can fail the creation. The switch is
  // global and must be put back, or later creations would fail too.
  fixtureRefusesRegistration = 1;
  EXPECT_EQ(1, callPrimitiveFunction(create, {nilObj, i(4), i(2), i(16), i(32), t}).code) << "module refuses";
  fixtureRefusesRegistration = 0;
  // The refused calls above named this surface, so it has to be still registered and without
  // pixels.
  EXPECT_EQ(1u, fixtureSurfaces.count(static_cast<int>(foreign))) << "still registered";
  EXPECT_EQ(nullptr, static_cast<ManualSurface*>(fixtureSurfaces[static_cast<int>(foreign)])->pixels);
  // Destroyed by the direct function, which answers 1 for success, since the primitive refuses
  // this identifier.
  EXPECT_EQ(1, destroyManualSurface(foreign));
  EXPECT_EQ(0, callPrimitiveFunction(release, {block}).code);
}

}  // namespace
