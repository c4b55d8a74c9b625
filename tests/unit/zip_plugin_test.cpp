// ZipPlugin's primitives on a test heap, bound by name as the image binds
// them: the answers of good calls, and for every slot and argument they check
// a failure with the generic code that leaves the stack and the stream's
// slots as they were.
#include "plugins/ZipPlugin/zip_plugin.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/modules/module_loader.h"
#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/test_plugins.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"

namespace {

// The helpers below pass these class indexes straight to the heap when they make byte and word
// collections, so every collection in the tests has one of these two classes unless it is built
// through object().
constexpr vlInt ByteArrayClassIndex = 54;
constexpr vlInt WordArrayClassIndex = 55;
// The stream classes: a write stream of 4 slots with a deflate stream (15)
// and an encoder (7) below it, a read stream of 3 with an inflate stream
// (14) below it, as the kernel has them.
constexpr vlInt WriteStreamIndex = 70, DeflateIndex = 71, EncoderIndex = 72, ReadStreamIndex = 73,
                InflateIndex = 74;
// The number of slots the superclass part takes. W + n is the nth slot a deflate stream or encoder
// adds, and R + n the nth an inflate stream adds. Both must agree with the sizes given to
// makeClass in SetUp.
constexpr vlInt W = 4, R = 3;

// Each deflate stream carries two tables of 32768 words, 256 KiB together. The deflate test makes
// 14 such streams, about 3.5 MiB, and keeps their oops in plain C++ variables while it allocates
// more.
TestHeapOptions bigEden() {
  TestHeapOptions options;
  options.edenBytes = 8 * 1024 * 1024;
  return options;
}

struct ZipPrimitives : testing::Test {
  // googletest builds a new fixture for each test, so every test gets its own heap and SetUp can
  // register the same class indexes again.
  PrimitiveHeap heap{bigEden()};

  void SetUp() override {
    // The plugins have to be registered before the lookup by name below. If that lookup fails, the
    // fatal assertion ends SetUp and googletest skips the test body.
    useFixturePlugins();
    ASSERT_NE(nullptr, ioLoadFunctionFrom("primitiveDeflateBlock", "ZipPlugin"));
    // The two superclasses come first because the subclasses take them as the value of slot 0, the
    // superclass link. The slot counts are those of whole instances, inherited slots included: 15
    // is W plus 11, 7 is W plus 3, 14 is R plus 11.
    vlInt writeStream = heap.makeClass(NonIndexablePointerFormat, W, WriteStreamIndex);
    vlInt readStream = heap.makeClass(NonIndexablePointerFormat, R, ReadStreamIndex);
    storePointerUncheckedofObjectwithValue(0, heap.makeClass(NonIndexablePointerFormat, 15, DeflateIndex), writeStream);
    storePointerUncheckedofObjectwithValue(0, heap.makeClass(NonIndexablePointerFormat, 7, EncoderIndex), writeStream);
    storePointerUncheckedofObjectwithValue(0, heap.makeClass(NonIndexablePointerFormat, 14, InflateIndex), readStream);
  }

  vlInt bytes(const std::vector<uint8_t>& b) { return heap.newBytes(ByteArrayClassIndex, b); }
  // Makes a word object with one 32-bit element per slot, so the slot count is also the element
  // count that wordsOf reads back.
  vlInt words(const std::vector<uint32_t>& w) {
    vlInt oop = heap.newObject(WordArrayClassIndex, FirstLongFormat, static_cast<vlInt>(w.size()), 0);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!w.empty()) memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(oop))), w.data(),
                           w.size() * 4);
    return oop;
  }
  // Copies the words out of the heap, so the result stays as it was if a later primitive changes
  // the object.
  std::vector<uint32_t> wordsOf(vlInt oop) {
    std::vector<uint32_t> w(static_cast<size_t>(numSlotsOf(oop)));
    if (!w.empty()) memcpy(w.data(), reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(oop))),
                           w.size() * 4);
    return w;
  }
  // Takes the length from numBytesOf, so the answer covers the whole byte object, including any
  // tail the primitive has not written.
  std::vector<uint8_t> bytesOf(vlInt oop) {
    auto* p = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(firstIndexableField(oop)));
    return std::vector<uint8_t>(p, p + numBytesOf(oop));
  }
  // Makes a pointer object with exactly the slots given. The size is not checked against the
  // class, which lets the tests make streams that are too short for their class. Only the Array
  // class gets the array format.
  vlInt object(vlInt classIndex, const std::vector<vlInt>& slots) {
    vlInt oop = heap.newObject(classIndex, classIndex == ArrayClassIndex ? ArrayFormat : NonIndexablePointerFormat,
                               static_cast<vlInt>(slots.size()), nilObj);
    // The loop variable hides the fixture's i() helper here, as it does in slotsOf.
    for (size_t i = 0; i < slots.size(); i++)
      storePointerUncheckedofObjectwithValue(static_cast<vlInt>(i), oop, slots[i]);
    return oop;
  }
  // A shallow snapshot: comparing two of them shows a replaced object or a changed integer in a
  // slot, but not a change inside a byte or word object that a slot refers to.
  std::vector<vlInt> slotsOf(vlInt oop) {
    std::vector<vlInt> s;
    for (vlInt i = 0; i < numSlotsOf(oop); i++) s.push_back(fetchPointerofObject(i, oop));
    return s;
  }
  // Tags a C++ integer as an immediate object, the form in which slots and arguments hold
  // positions, counts and limits.
  static vlInt i(vlInt v) { return integerObjectOf(v); }

  // A fresh deflate stream over the input, as DeflateStream sets one up.
  vlInt deflateStream(const std::vector<uint8_t>& input, size_t collectionSize, uint32_t capacity) {
    // The collection is the input padded with zeros to collectionSize, while slot 1 keeps the
    // length of the real input. collectionSize must not be below the input's size, or resize would
    // cut the input.
    std::vector<uint8_t> collection(input);
    collection.resize(collectionSize);
    // From W on: heads, tails, hash value, block position, a zero, literals, distances, 286
    // literal and 30 distance frequencies, literal count, match count. Literals and distances
    // share one capacity, since entry n of both describes the same symbol.
    return object(DeflateIndex, {bytes(collection), i(static_cast<vlInt>(input.size())), i(0), nilObj,
                                 words(std::vector<uint32_t>(32768)), words(std::vector<uint32_t>(32768)), i(0),
                                 i(0), i(0), bytes(std::vector<uint8_t>(capacity)),
                                 words(std::vector<uint32_t>(capacity)), words(std::vector<uint32_t>(286)),
                                 words(std::vector<uint32_t>(30)), i(0), i(0)});
  }
};

TEST_F(ZipPrimitives, ChecksumsAnswerZlibsValuesAndRefuseBadRanges) {
  std::vector<uint8_t> data(300);
  for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<uint8_t>(k * 7 + 3);
  vlInt collection = bytes(data);
  // The value is passed as a 4-byte large integer because all 32 bits are set, which is more than
  // an immediate integer of a 32-bit image can hold.
  vlInt allOnes = heap.newLargeInteger(false, "FFFFFFFF", 4);
  // Start and stop are 1-based and inclusive: 11 to 300 covers 290 bytes, beginning at data[10].
  PrimitiveCall crc = callPrimitiveFunction(primitiveUpdateGZipCrc32,
                                            {nilObj, allOnes, i(11), i(300), collection});
  ASSERT_EQ(0, crc.code);
  // zlib inverts the CRC register on entry and on exit, the primitive does neither. Starting from
  // all ones therefore matches zlib's start of 0, and one more inversion makes the results equal.
  EXPECT_EQ(crc32(0, data.data() + 10, 290) ^ 0xFFFFFFFFu, positive32BitValueOf(crc.result));
  // A range of a single byte, start equal to stop, is valid. data[0] is 3, so from the start value
  // 1 both Adler sums become 4 and the checksum is 0x00040004.
  PrimitiveCall adler = callPrimitiveFunction(primitiveUpdateAdler32, {nilObj, i(1), i(1), i(1), collection});
  ASSERT_EQ(0, adler.code);
  EXPECT_EQ(adler32(1, data.data(), 1), positive32BitValueOf(adler.result));

  struct Case {
    const char* what;
    std::vector<vlInt> operands;
  };
  // Several rows sit just past a limit: 301 is one more than the 300 bytes, and 0100000000 is 2 to
  // the 32nd, the first value that needs a fifth byte. The range 5 to 4 shows that an empty range
  // is a failure and does not answer the start value. The last row leaves the collection out.
  const Case cases[] = {
      {"start index 0", {nilObj, i(0), i(0), i(5), collection}},
      {"stop beyond the bytes", {nilObj, i(0), i(1), i(301), collection}},
      {"an empty range", {nilObj, i(0), i(5), i(4), collection}},
      {"a negative value", {nilObj, i(-1), i(1), i(5), collection}},
      {"a value of 5 bytes", {nilObj, heap.newLargeInteger(false, "0100000000", 5), i(1), i(5), collection}},
      {"no byte collection", {nilObj, i(0), i(1), i(1), words({1, 2})}},
      {"an immediate collection", {nilObj, i(0), i(1), i(1), i(7)}},
      {"three arguments", {nilObj, i(0), i(1), i(1)}},
  };
  // Both checksums take the same arguments, so one table of bad calls serves for the two.
  for (auto primitive : {primitiveUpdateGZipCrc32, primitiveUpdateAdler32})
    for (const Case& c : cases) {
      PrimitiveCall call = callPrimitiveFunction(primitive, c.operands);
      EXPECT_EQ(1, call.code) << c.what;
      EXPECT_TRUE(call.stackIntact) << c.what;
    }
}

TEST_F(ZipPrimitives, DeflateBlockFindsMatchesAndRefusesDamagedStreams) {
  std::vector<uint8_t> input;
  for (int k = 0; k < 40; k++) input.insert(input.end(), {'a', 'b', 'c', 'd'});
  vlInt good = deflateStream(input, 1024, 64);
  // 159 is the 0-based index of the last of the 160 input bytes.
  PrimitiveCall done = callPrimitiveFunction(primitiveDeflateBlock, {good, i(159), i(32), i(32)});
  ASSERT_EQ(0, done.code);
  // False means that no flush is needed; the full literal buffer further down answers true.
  EXPECT_EQ(falseObj, done.result);
  // The block position counts consumed bytes: 4 literals plus a match of 156 make 160, the whole
  // input.
  EXPECT_EQ(160, integerValueOf(fetchPointerofObject(W + 3, good)));  // block position
  EXPECT_EQ(5, integerValueOf(fetchPointerofObject(W + 9, good)));    // a b c d and one match...
  EXPECT_EQ(1, integerValueOf(fetchPointerofObject(W + 10, good)));   // ...of 156 at distance 4
  // Entries 0 to 3 are the literals, so the match is entry 4, and its distance is the period of
  // the repeated "abcd".
  EXPECT_EQ(4u, wordsOf(fetchPointerofObject(W + 6, good))[4]);

  // A full literal buffer asks for a flush at once.
  vlInt full = deflateStream(input, 1024, 2);
  // With a capacity of 2, a literal count of 2 leaves no free entry.
  storePointerUncheckedofObjectwithValue(W + 9, full, i(2));
  EXPECT_EQ(trueObj, callPrimitiveFunction(primitiveDeflateBlock, {full, i(159), i(32), i(32)}).result);

  // damage changes one slot of a good stream, and lastIndex is the argument of the call. The last
  // row leaves the stream whole and makes only the argument bad.
  struct Case {
    const char* what;
    std::function<void(vlInt)> damage;
    vlInt lastIndex;
  };
  // The frequency tables must have their exact sizes: 285 is one short of 286 and 31 one more than
  // 30. For the 1024-byte collection, position 1025 is one past its end and index 1024 one past
  // the last valid index, 1023.
  const Case cases[] = {
      {"heads not 32768 words", [&](vlInt s) { storePointerUncheckedofObjectwithValue(W, s, words({0, 0})); }, 159},
      {"tails not words", [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 1, s, bytes({1})); }, 159},
      {"hash value not an integer", [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 2, s, nilObj); }, 159},
      {"a negative block position", [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 3, s, i(-1)); }, 159},
      {"literals not bytes", [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 5, s, words({1})); }, 159},
      {"fewer distances than literals",
       [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 6, s, words({1})); }, 159},
      {"285 literal frequencies",
       [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 7, s, words(std::vector<uint32_t>(285))); }, 159},
      {"31 distance frequencies",
       [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 8, s, words(std::vector<uint32_t>(31))); }, 159},
      {"a literal count of nil", [&](vlInt s) { storePointerUncheckedofObjectwithValue(W + 9, s, nilObj); }, 159},
      {"a collection of pointers", [&](vlInt s) { storePointerUncheckedofObjectwithValue(0, s, object(ArrayClassIndex, {})); }, 159},
      {"a position beyond the collection", [&](vlInt s) { storePointerUncheckedofObjectwithValue(1, s, i(1025)); }, 159},
      {"lastIndex beyond the collection", [](vlInt) {}, 1024},
  };
  for (const Case& c : cases) {
    // A new stream for each row keeps the damage of one row from causing the failure of the next.
    vlInt s = deflateStream(input, 1024, 64);
    c.damage(s);
    // The snapshot is taken after the damage, so the comparison below sees only what the primitive
    // itself does to the slots.
    std::vector<vlInt> before = slotsOf(s);
    PrimitiveCall call = callPrimitiveFunction(primitiveDeflateBlock, {s, i(c.lastIndex), i(32), i(32)});
    EXPECT_EQ(1, call.code) << c.what;
    EXPECT_TRUE(call.stackIntact) << c.what;
    EXPECT_EQ(before, slotsOf(s)) << c.what;
  }
  EXPECT_EQ(1, callPrimitiveFunction(primitiveDeflateBlock, {good, i(159), i(32), nilObj}).code);
  EXPECT_EQ(1, callPrimitiveFunction(primitiveDeflateBlock, {good, i(159), i(32)}).code);
  // 14 slots is one fewer than the 15 that the deflate stream class declares.
  vlInt shortStream = object(DeflateIndex, std::vector<vlInt>(14, i(0)));
  EXPECT_EQ(1, callPrimitiveFunction(primitiveDeflateBlock, {shortStream, i(0), i(1), i(1)}).code);
}

TEST_F(ZipPrimitives, UpdateHashTableLowersEntries) {
  // The three entries cover the cases of lowering by 32768: 40000 becomes 7232, 100 would go below
  // zero and is held at 0, and 32768 lands exactly on 0.
  vlInt table = words({40000, 100, 32768});
  // The primitive works on the table argument in place and needs nothing from the receiver, which
  // is nil here.
  PrimitiveCall call = callPrimitiveFunction(primitiveDeflateUpdateHashTable, {nilObj, table, i(32768)});
  ASSERT_EQ(0, call.code);
  EXPECT_EQ(nilObj, call.result);
  EXPECT_EQ((std::vector<uint32_t>{7232, 0, 0}), wordsOf(table));
  EXPECT_EQ(1, callPrimitiveFunction(primitiveDeflateUpdateHashTable, {nilObj, bytes({1, 2}), i(1)}).code);
  EXPECT_EQ(1, callPrimitiveFunction(primitiveDeflateUpdateHashTable, {nilObj, table, nilObj}).code);
}

TEST_F(ZipPrimitives, SendBlockWritesCodesAndRefusesInconsistentArguments) {
  // Two literals 'a' 'b' with 8-bit codes equal to their values (reversed as stored).
  std::vector<uint32_t> lengths(286, 8), codes(286);
  // The mask keeps each code within its 8-bit length. Symbols from 256 on thereby share codes with
  // lower ones, which does no harm as the good call sends only 'a' and 'b'.
  for (uint32_t s = 0; s < 286; s++) codes[s] = s & 0xFF;
  // The good call never uses these distance codes, because both of its entries are literals.
  std::vector<uint32_t> distLengths(30, 5), distCodes(30, 0);
  // A tree is passed as an array of two word objects, the bit lengths and then the codes, both
  // indexed by symbol.
  auto tree = [&](const std::vector<uint32_t>& l, const std::vector<uint32_t>& c) {
    return object(ArrayClassIndex, {words(l), words(c)});
  };
  auto call = [&](vlInt encoder, vlInt lit, vlInt dist, vlInt litTree, vlInt distTree) {
    return callPrimitiveFunction(primitiveZipSendBlock, {encoder, lit, dist, litTree, distTree});
  };
  // Slot 0 is the output and slot 1 the output position; the pending bits are in W + 1 and their
  // number in W + 2.
  auto encoder = [&](size_t size, vlInt bitBuffer, vlInt bitCount) {
    return object(EncoderIndex, {bytes(std::vector<uint8_t>(size)), i(0), i(0), nilObj, nilObj, i(bitBuffer),
                                 i(bitCount)});
  };
  // Slots are collection, position and limit. A successful call moves the position, so each call
  // gets a newly built stream.
  auto literalStream = [&]() { return object(ArrayClassIndex, {bytes({'a', 'b'}), i(0), i(2)}); };
  // A distance of 0 marks the literal entry at the same index as a plain byte and not a match.
  auto distanceStream = [&]() { return object(ArrayClassIndex, {words({0, 0}), i(0), i(2)}); };

  // Starts with three pending bits, 101, to show that new codes are placed above bits already
  // waiting.
  vlInt enc = encoder(16, 5, 3);
  vlInt lit = literalStream(), dist = distanceStream();
  PrimitiveCall sent = call(enc, lit, dist, tree(lengths, codes), tree(distLengths, distCodes));
  ASSERT_EQ(0, sent.code);
  // The description checks the tag and the value together: an immediate integer 2, for the two
  // literals sent.
  EXPECT_EQ("i:2", describeOop(sent.result));
  EXPECT_EQ(2, integerValueOf(fetchPointerofObject(1, lit)));
  EXPECT_EQ(2, integerValueOf(fetchPointerofObject(1, dist)));
  // 3 pending bits and two codes of 8 make 19 bits: two whole bytes go to the output and 3 bits
  // stay pending.
  EXPECT_EQ(2, integerValueOf(fetchPointerofObject(1, enc)));
  EXPECT_EQ(3, integerValueOf(fetchPointerofObject(W + 2, enc)));
  std::vector<uint8_t> out = bytesOf(fetchPointerofObject(0, enc));
  // 'a' is 0x61; shifted by 3 and joined with 5 it gives 0x30D, so the first byte is 0x0D.
  EXPECT_EQ(((('a' << 3) | 5) & 0xFF), out[0]);
  // The top three bits of 'a', value 3, open the second byte. 'b' shifted by 3 is 0x310, which
  // makes the byte 0x13.
  EXPECT_EQ(((('b' << 3) | ('a' >> 5)) & 0xFF), out[1]);

  // Fewer than 5 bytes of room: nothing is sent, the positions stay.
  vlInt small = encoder(4, 0, 0);
  vlInt lit2 = literalStream();
  PrimitiveCall none = call(small, lit2, distanceStream(), tree(lengths, codes), tree(distLengths, distCodes));
  // Lack of room is not a failure: the code is 0 and only the answer 0 tells the caller that
  // nothing went out.
  ASSERT_EQ(0, none.code);
  EXPECT_EQ("i:0", describeOop(none.result));
  EXPECT_EQ(0, integerValueOf(fetchPointerofObject(1, lit2)));

  // Each row is a closure, so its objects are made only when the loop reaches it, and the lambdas
  // may use the locals by reference because the loop runs in the same scope.
  struct Case {
    const char* what;
    std::function<PrimitiveCall()> run;
  };
  // Both tables have 200 entries, so they agree in size and literal 250 is refused for lying past
  // their end.
  std::vector<uint32_t> shortLengths(200, 8), shortCodes(200, 0);
  // How the numbers break the rules: a buffer of 8 needs 4 bits but the count says 3; position 17
  // is past 16 output bytes; limit 3 is past 2 literals; 'a' as 0x61 does not fit in 3 bits; and
  // distance 40000 exceeds the 32768-byte window.
  const Case cases[] = {
      {"31 pending bits", [&] { return call(encoder(16, 0, 31), literalStream(), distanceStream(), tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"a bit buffer wider than its bits", [&] { return call(encoder(16, 8, 3), literalStream(), distanceStream(), tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"an output position past the output", [&] { vlInt e = encoder(16, 0, 0); storePointerUncheckedofObjectwithValue(1, e, i(17)); return call(e, literalStream(), distanceStream(), tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"distance stream out of step", [&] { vlInt d = distanceStream(); storePointerUncheckedofObjectwithValue(1, d, i(1)); return call(encoder(16, 0, 0), literalStream(), d, tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"a limit beyond the literals", [&] { vlInt l = literalStream(); storePointerUncheckedofObjectwithValue(2, l, i(3)); return call(encoder(16, 0, 0), l, distanceStream(), tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"tree lengths and codes of two sizes", [&] { return call(encoder(16, 0, 0), literalStream(), distanceStream(), tree(lengths, shortCodes), tree(distLengths, distCodes)); }},
      {"a literal the tree has no code for", [&] { vlInt l = object(ArrayClassIndex, {bytes({250, 'b'}), i(0), i(2)}); return call(encoder(16, 0, 0), l, distanceStream(), tree(shortLengths, shortCodes), tree(distLengths, distCodes)); }},
      {"a code wider than its bit length", [&] { std::vector<uint32_t> wide(286, 3); return call(encoder(16, 0, 0), literalStream(), distanceStream(), tree(wide, codes), tree(distLengths, distCodes)); }},
      {"a distance beyond the window", [&] { vlInt d = object(ArrayClassIndex, {words({40000, 0}), i(0), i(2)}); return call(encoder(16, 0, 0), literalStream(), d, tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"a tree of one slot", [&] { return call(encoder(16, 0, 0), literalStream(), distanceStream(), object(ArrayClassIndex, {words(lengths)}), tree(distLengths, distCodes)); }},
      {"an immediate argument", [&] { return call(encoder(16, 0, 0), i(3), distanceStream(), tree(lengths, codes), tree(distLengths, distCodes)); }},
      {"an encoder of too few slots", [&] { return call(object(EncoderIndex, {bytes({0}), i(0), i(0)}), literalStream(), distanceStream(), tree(lengths, codes), tree(distLengths, distCodes)); }},
  };
  for (const Case& c : cases) {
    PrimitiveCall result = c.run();
    EXPECT_EQ(1, result.code) << c.what;
    EXPECT_TRUE(result.stackIntact) << c.what;
  }
}

TEST_F(ZipPrimitives, InflateDecodesAndRefusesDamagedStreams) {
  // The symbols of one fixed-code block: 'A', length 10 at distance 1, the
  // end of the block; codes go out most significant bit first.
  std::vector<uint8_t> plain(11, 'A'), packed;
  {
    // Pairs of code and bit length. 'A' is 0x30 + 0x41 = 0x71 in 8 bits, length symbol 264 is 8 in
    // 7 bits, distance symbol 0 takes 5 bits and the end of block 7. The 27 bits fill four bytes,
    // the last one partly.
    const std::pair<uint32_t, uint32_t> codes[] = {{0x30 + 'A', 8}, {264 - 256, 7}, {0, 5}, {0, 7}};
    uint32_t count = 0;
    for (auto [code, length] : codes)
      for (uint32_t k = length; k-- > 0; count++) {
        // count runs on across the codes, so a byte is added only when the previous one is full.
        if (count % 8 == 0) packed.push_back(0);
        // Each code is read from its top bit down while the byte fills from its lowest bit up:
        // 0x71, or 01110001, is stored as 0x8E.
        packed.back() = static_cast<uint8_t>(packed.back() | (((code >> k) & 1) << (count % 8)));
      }
  }
  // Fixed tables in the module's format: every literal/length code read as
  // 7 bits, then 1 or 2 more; distances as 5 bits.
  std::vector<uint32_t> lit{7u << 24}, dist{5u << 24};
  {
    // Built the kernel's way (see zip_codec_test.cpp for the general builder):
    // here only the symbols this block uses get entries, the rest refuse.
    lit.resize(1 + 128, 17u << 24);
    // Both tables keep entry 0, whose top byte says how many bits to read first, and get one entry
    // for each value of those bits: 128 for 7 bits, 32 for 5.
    dist.resize(1 + 32, 17u << 24);
    // The decoder takes bits lowest first, so a code sent from its top bit arrives reversed, and
    // that reversed value is the table index.
    auto reversed = [](uint32_t c, uint32_t n) {
      uint32_t r = 0;
      for (uint32_t k = 0; k < n; k++) r |= ((c >> k) & 1) << (n - 1 - k);
      return r;
    };
    lit[1 + reversed(0, 7)] = 256;                                  // end of block: 0000000
    // Bit 16 sets a length entry apart from a literal, and the low part holds the length itself.
    // The top byte stays 0 since symbol 264 has no extra bits.
    lit[1 + reversed(0x08, 7)] = (1u << 16) | 10;                   // code 264 (length 10): 0001000
    size_t sub = lit.size();
    constexpr uint32_t codeOfA = 0x30 + 'A';                       // 8 bits: 7, then 1 more
    // A link to a second table: the top byte asks for 1 more bit and the low part is the 1-based
    // position of that table. sub is 129, so the link holds 130; the first 7 bits of 'A', 0x38,
    // reverse to 0x0E and put the link at index 15.
    lit[1 + reversed(codeOfA >> 1, 7)] = (1u << 24) | static_cast<uint32_t>(sub + 1);
    lit.resize(sub + 2, 17u << 24);
    // The last bit of 0x71 is 1, so 'A' goes to index 130 and index 129 keeps refusing.
    lit[sub + (codeOfA & 1)] = 'A';
    dist[1 + reversed(0, 5)] = 1;                                   // distance code 0: distance 1
  }
  // The bit count comes first among the parameters, but the slots hold the buffer at R + 1 and the
  // count at R + 2. The source, its position and its limit follow from R + 3.
  auto stream = [&](vlInt bitCount, vlInt bitBuffer, size_t outputSize) {
    return object(InflateIndex, {bytes(std::vector<uint8_t>(outputSize)), i(0), i(0), i(2), i(bitBuffer),
                                 i(bitCount), bytes(packed), i(0), i(static_cast<vlInt>(packed.size())), nilObj,
                                 nilObj, nilObj, nilObj, nilObj});
  };
  vlInt good = stream(0, 0, 32);
  PrimitiveCall call = callPrimitiveFunction(primitiveInflateDecompressBlock, {good, words(lit), words(dist)});
  ASSERT_EQ(0, call.code);
  EXPECT_EQ(good, call.result);
  // The read limit in slot 2 has moved from 0 to 11: one literal and a copy of 10.
  EXPECT_EQ(11, integerValueOf(fetchPointerofObject(2, good)));
  EXPECT_EQ(0, integerValueOf(fetchPointerofObject(R, good))) << "the block ended";
  std::vector<uint8_t> out = bytesOf(fetchPointerofObject(0, good));
  // The copy has distance 1 and length 10, so it reads bytes it has just written; this holds only
  // if it runs byte by byte from the front. The rest of the 32-byte output is not compared.
  EXPECT_EQ(plain, std::vector<uint8_t>(out.begin(), out.begin() + 11));

  struct Case {
    const char* what;
    std::function<vlInt()> make;
  };
  // The buffer value 4 needs 3 bits while the count says 2, and a read limit of 33 is one past the
  // 32 output bytes. The row with too few slots has 10 of the 14 that the class declares.
  const Case cases[] = {
      {"31 buffered bits", [&] { return stream(31, 0, 32); }},
      {"a bit buffer wider than its count", [&] { return stream(2, 4, 32); }},
      {"a read limit past the output", [&] { vlInt s = stream(0, 0, 32); storePointerUncheckedofObjectwithValue(2, s, i(33)); return s; }},
      {"source not bytes", [&] { vlInt s = stream(0, 0, 32); storePointerUncheckedofObjectwithValue(R + 3, s, words({1})); return s; }},
      {"a source cut inside a symbol", [&] { vlInt s = stream(0, 0, 32); storePointerUncheckedofObjectwithValue(R + 3, s, bytes({packed[0]})); return s; }},
      {"a state that is no integer", [&] { vlInt s = stream(0, 0, 32); storePointerUncheckedofObjectwithValue(R, s, nilObj); return s; }},
      {"too few slots", [&] { return object(InflateIndex, std::vector<vlInt>(10, i(0))); }},
  };
  for (const Case& c : cases) {
    vlInt s = c.make();
    // Taken before the call, so that a decode that fails must also leave the state, the bit buffer
    // and both positions as they were.
    std::vector<vlInt> before = slotsOf(s);
    PrimitiveCall result = callPrimitiveFunction(primitiveInflateDecompressBlock, {s, words(lit), words(dist)});
    EXPECT_EQ(1, result.code) << c.what;
    EXPECT_TRUE(result.stackIntact) << c.what;
    EXPECT_EQ(before, slotsOf(s)) << c.what;
  }
  EXPECT_EQ(1, callPrimitiveFunction(primitiveInflateDecompressBlock, {good, words(lit), bytes({1})}).code);
  EXPECT_EQ(1, callPrimitiveFunction(primitiveInflateDecompressBlock, {good, words(lit)}).code);
}

}  // namespace
