// ZipPlugin: argument and slot checks of the deflate, inflate and checksum
// primitives, the stream objects' instance-size discovery, and the export
// table; the loops themselves are in deflate_encoder, inflate_decoder and
// checksums.
#include "plugins/ZipPlugin/zip_plugin.h"

#include <cstdint>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/ZipPlugin/checksums.h"
#include "plugins/ZipPlugin/deflate_encoder.h"
#include "plugins/ZipPlugin/inflate_decoder.h"
#include "plugins/ZipPlugin/zip_tables.h"

namespace {

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

VirtualMachine& vm() { return *interpreterProxy; }

// The instance sizes of the image's write and read streams, found on the
// first call that needs them and kept for the run; 0 while unknown.
vlInt writeStreamInstSize = 0;
vlInt readStreamInstSize = 0;

constexpr vlInt WriteStreamSizeLimit = 6;
constexpr vlInt ReadStreamSizeLimit = 12;
// A superclass chain longer than this is taken to be a cycle.
constexpr int MaxClassChain = 1 << 16;
// The largest value a SmallInteger holds.
constexpr int64_t MaxSmallInteger = (int64_t{1} << 30) - 1;

bool isObject(vlInt oop) { return !vm().isImmediate(oop); }

// The instance size of the first class, from the receiver's up, whose
// instances have at most limit slots; 0 when there is none. An object in the
// chain whose format slot is no SmallInteger ends the walk: it is no class.
vlInt findStreamInstSize(vlInt receiver, vlInt limit) {
  vlInt cls = vm().fetchClassOf(receiver);
  for (int steps = 0; steps < MaxClassChain; steps++) {
    if (cls == vm().nilObject() || !isObject(cls) || !vm().isPointers(cls) || vm().slotSizeOf(cls) < 3 ||
        !vm().isIntegerObject(vm().fetchPointerofObject(2, cls)))
      return 0;
    vlInt size = vm().instanceSizeOf(cls);
    if (size <= limit) return size;
    cls = vm().superclassOf(cls);
  }
  return 0;
}

// The checks of one call. A refused slot or argument only marks the call
// failed and answers a harmless value (0, or a null buffer with size 0), so
// that all checks run before anything is used; nothing is stored and the
// stack is left as it was unless every check passed.
struct Checks {
  bool ok = true;

  void refuse() { ok = false; }
  void require(bool condition) {
    if (!condition) ok = false;
  }

  vlInt integer(vlInt value, int64_t min = 0, int64_t max = MaxSmallInteger) {
    if (!vm().isIntegerObject(value)) {
      refuse();
      return 0;
    }
    vlInt n = vm().integerValueOf(value);
    if (n < min || n > max) {
      refuse();
      return 0;
    }
    return n;
  }
  uint8_t* bytes(vlInt value, uint32_t* size) {
    *size = 0;
    if (!isObject(value) || !vm().isBytes(value)) {
      refuse();
      return nullptr;
    }
    *size = static_cast<uint32_t>(vm().byteSizeOf(value));
    return static_cast<uint8_t*>(vm().firstIndexableField(value));
  }
  uint32_t* words(vlInt value, uint32_t* count) {
    *count = 0;
    if (!isObject(value) || !vm().isWords(value)) {
      refuse();
      return nullptr;
    }
    *count = static_cast<uint32_t>(vm().slotSizeOf(value));
    return static_cast<uint32_t*>(vm().firstIndexableField(value));
  }
  // Whether oop is a pointer object of at least `slots` slots.
  bool pointers(vlInt oop, vlInt slots) {
    bool fits = isObject(oop) && vm().isPointers(oop) && vm().slotSizeOf(oop) >= slots;
    require(fits);
    return fits;
  }

  // Readers of the slots of an object already checked to have them.
  vlInt integerSlot(vlInt index, vlInt oop, int64_t min = 0, int64_t max = MaxSmallInteger) {
    return integer(vm().fetchPointerofObject(index, oop), min, max);
  }
  uint8_t* bytesSlot(vlInt index, vlInt oop, uint32_t* size) { return bytes(vm().fetchPointerofObject(index, oop), size); }
  uint32_t* wordsSlot(vlInt index, vlInt oop, uint32_t* count) {
    return words(vm().fetchPointerofObject(index, oop), count);
  }

  // The write stream's instance size for this receiver, finding it when
  // still unknown; a receiver of fewer than that size + `needed` slots is
  // refused on the finding call, and the size is forgotten again.
  vlInt writeStreamSizeFor(vlInt receiver, vlInt needed) {
    if (!ok) return 0;
    if (writeStreamInstSize != 0) return writeStreamInstSize;
    writeStreamInstSize = findStreamInstSize(receiver, WriteStreamSizeLimit);
    if (writeStreamInstSize == 0) {
      refuse();
      return 0;
    }
    if (vm().slotSizeOf(receiver) < writeStreamInstSize + needed) {
      writeStreamInstSize = 0;
      refuse();
      return 0;
    }
    return writeStreamInstSize;
  }

  // Fails the primitive when a check did not pass; answers whether all did.
  bool passed() {
    if (!ok) vm().primitiveFail();
    return ok;
  }
};

void storeInteger(vlInt index, vlInt oop, int64_t value) {
  vm().storeIntegerofObjectwithValue(index, oop, static_cast<vlInt>(value));
}

bool argumentCountIs(vlInt n) {
  if (vm().methodArgumentCount() == n) return true;
  vm().primitiveFail();
  return false;
}

void deflateBlock() {
  Checks c;
  vlInt receiver = vm().stackValue(3);
  vlInt lastIndex = c.integer(vm().stackValue(2), -MaxSmallInteger - 1);
  vlInt chainLength = c.integer(vm().stackValue(1), -MaxSmallInteger - 1);
  vlInt goodMatch = c.integer(vm().stackValue(0), -MaxSmallInteger - 1);
  c.pointers(receiver, 15);
  vlInt w = c.writeStreamSizeFor(receiver, 5);
  // Every slot up to W + 10 is read, whatever the size that found W.
  c.pointers(receiver, w + 11);
  if (!c.passed()) return;

  zip::DeflateState s{};
  uint32_t headCount = 0, tailCount = 0, capacity = 0, distanceCount = 0, literalFreqs = 0, distanceFreqs = 0;
  s.input = c.bytesSlot(0, receiver, &s.inputSize);
  s.validEnd = static_cast<uint32_t>(c.integerSlot(1, receiver));
  s.heads = c.wordsSlot(w + 0, receiver, &headCount);
  s.tails = c.wordsSlot(w + 1, receiver, &tailCount);
  s.hashValue = static_cast<uint32_t>(c.integerSlot(w + 2, receiver));
  s.blockPosition = static_cast<uint32_t>(c.integerSlot(w + 3, receiver));
  s.literals = c.bytesSlot(w + 5, receiver, &capacity);
  s.distances = c.wordsSlot(w + 6, receiver, &distanceCount);
  s.literalFrequencies = c.wordsSlot(w + 7, receiver, &literalFreqs);
  s.distanceFrequencies = c.wordsSlot(w + 8, receiver, &distanceFreqs);
  s.literalCount = static_cast<uint32_t>(c.integerSlot(w + 9, receiver));
  s.matchCount = static_cast<uint32_t>(c.integerSlot(w + 10, receiver));
  s.literalCapacity = capacity;
  c.require(headCount == zip::HashTableSize && tailCount == zip::HashTableSize && distanceCount >= capacity &&
            literalFreqs == zip::LiteralLengthCodes && distanceFreqs == zip::DistanceCodes);
  // The input ends at the collection: nothing past it is ever read.
  c.require(s.validEnd <= s.inputSize);
  c.require(lastIndex < 0 || static_cast<uint32_t>(lastIndex) < s.inputSize);
  if (!c.passed()) return;
  // A negative goodMatch takes the first match found (every match is longer
  // than 0); a chain length of 0 or less never counts down to 0, so only the
  // window and the chain's order end the search.
  bool flush = lastIndex >= 0 && zip::deflateBlock(s, static_cast<uint32_t>(lastIndex),
                                                   static_cast<uint32_t>(chainLength),
                                                   static_cast<uint32_t>(goodMatch < 0 ? 0 : goodMatch));
  c.require(s.matchCount <= MaxSmallInteger);
  if (!c.passed()) return;
  storeInteger(w + 2, receiver, s.hashValue);
  storeInteger(w + 3, receiver, s.blockPosition);
  storeInteger(w + 9, receiver, s.literalCount);
  storeInteger(w + 10, receiver, s.matchCount);
  vm().popthenPush(4, flush ? vm().trueObject() : vm().falseObject());
}

void updateHashTable() {
  Checks c;
  vlInt delta = c.integer(vm().stackValue(0), -MaxSmallInteger - 1);
  uint32_t count = 0;
  uint32_t* table = c.words(vm().stackValue(1), &count);
  if (!c.passed()) return;
  zip::deflateUpdateHashTable(table, count, static_cast<int32_t>(delta));
  vm().pop(2);
}

// A code tree argument: bit lengths and codes, Words of one size.
zip::CodeTree treeAt(Checks& c, vlInt depth) {
  zip::CodeTree t{};
  vlInt tree = vm().stackValue(depth);
  if (!c.pointers(tree, 2)) return t;
  uint32_t lengths = 0, codes = 0;
  t.bitLengths = c.wordsSlot(0, tree, &lengths);
  t.codes = c.wordsSlot(1, tree, &codes);
  c.require(lengths == codes);
  t.size = lengths;
  return t;
}

void zipSendBlock() {
  Checks c;
  for (vlInt depth = 0; depth <= 4; depth++) c.require(isObject(vm().stackValue(depth)));
  vlInt receiver = vm().stackValue(4);
  vlInt literalStream = vm().stackValue(3), distanceStream = vm().stackValue(2);
  c.pointers(receiver, 1);
  vlInt w = c.writeStreamSizeFor(receiver, 3);
  c.pointers(receiver, w + 3);
  c.pointers(literalStream, 3);
  c.pointers(distanceStream, 3);
  if (!c.passed()) return;

  zip::BitWriter writer{};
  writer.output = c.bytesSlot(0, receiver, &writer.outputSize);
  writer.position = static_cast<uint32_t>(c.integerSlot(1, receiver, 0, writer.outputSize));
  writer.pendingBits = static_cast<uint32_t>(c.integerSlot(w + 2, receiver, 0, 30));
  writer.bitBuffer = static_cast<uint64_t>(c.integerSlot(w + 1, receiver));
  c.require((writer.bitBuffer >> writer.pendingBits) == 0);

  zip::BlockSymbols symbols{};
  uint32_t literalSize = 0, distanceSize = 0;
  symbols.literals = c.bytesSlot(0, literalStream, &literalSize);
  symbols.position = static_cast<uint32_t>(c.integerSlot(1, literalStream));
  symbols.limit = static_cast<uint32_t>(c.integerSlot(2, literalStream));
  c.require(symbols.position <= symbols.limit && literalSize >= symbols.limit);
  symbols.distances = c.wordsSlot(0, distanceStream, &distanceSize);
  c.require(distanceSize >= symbols.limit &&
            c.integerSlot(1, distanceStream) == static_cast<vlInt>(symbols.position) &&
            c.integerSlot(2, distanceStream) == static_cast<vlInt>(symbols.limit));
  zip::CodeTree literalTree = treeAt(c, 1);
  zip::CodeTree distanceTree = treeAt(c, 0);
  if (!c.passed()) return;

  uint32_t sum = zip::sendBlock(writer, symbols, literalTree, distanceTree);
  c.require(!writer.failed && writer.bitBuffer <= static_cast<uint64_t>(MaxSmallInteger));
  if (!c.passed()) return;
  storeInteger(1, literalStream, symbols.position);
  storeInteger(1, distanceStream, symbols.position);
  storeInteger(1, receiver, writer.position);
  storeInteger(w + 1, receiver, static_cast<int64_t>(writer.bitBuffer));
  storeInteger(w + 2, receiver, writer.pendingBits);
  vm().popthenPush(5, vm().integerObjectOf(static_cast<vlInt>(sum)));
}

void inflateDecompressBlock() {
  Checks c;
  zip::DecodingTable distances{}, literals{};
  distances.words = c.words(vm().stackValue(0), &distances.size);
  literals.words = c.words(vm().stackValue(1), &literals.size);
  vlInt receiver = vm().stackValue(2);
  c.pointers(receiver, 1);
  if (!c.passed()) return;
  if (readStreamInstSize == 0) {
    readStreamInstSize = findStreamInstSize(receiver, ReadStreamSizeLimit);
    if (readStreamInstSize == 0) {
      vm().primitiveFail();
      return;
    }
    if (vm().slotSizeOf(receiver) <= readStreamInstSize + 7) {
      readStreamInstSize = 0;
      vm().primitiveFail();
      return;
    }
  }
  vlInt r = readStreamInstSize;
  c.pointers(receiver, r + 8);
  if (!c.passed()) return;

  zip::InflateState s{};
  s.readLimit = static_cast<uint32_t>(c.integerSlot(2, receiver));
  s.state = static_cast<int32_t>(c.integerSlot(r + 0, receiver, -MaxSmallInteger - 1));
  s.bitBuffer = static_cast<uint32_t>(c.integerSlot(r + 1, receiver));
  s.bitCount = static_cast<uint32_t>(c.integerSlot(r + 2, receiver, 0, 30));
  c.require((s.bitBuffer >> s.bitCount) == 0);
  s.sourcePosition = static_cast<uint32_t>(c.integerSlot(r + 4, receiver));
  vlInt sourceLimit = c.integerSlot(r + 5, receiver, -MaxSmallInteger - 1);
  s.output = c.bytesSlot(0, receiver, &s.outputSize);
  s.source = c.bytesSlot(r + 3, receiver, &s.sourceSize);
  c.require(s.readLimit <= s.outputSize);
  if (!c.passed()) return;
  // A negative limit decodes nothing, as the loop's test would have it.
  if (sourceLimit >= 0) {
    s.sourceLimit = static_cast<uint32_t>(sourceLimit);
    c.require(zip::inflateBlock(s, literals, distances));
    if (!c.passed()) return;
  }
  storeInteger(2, receiver, s.readLimit);
  storeInteger(r + 0, receiver, s.state);
  storeInteger(r + 1, receiver, s.bitBuffer);
  storeInteger(r + 2, receiver, s.bitCount);
  storeInteger(r + 4, receiver, s.sourcePosition);
  vm().pop(2);
}

// The checksum primitives' shared checks: value, 1-based inclusive range and
// byte collection; answers the updated value in place of the receiver and
// arguments.
void updateChecksum(uint32_t (*update)(uint32_t, const uint8_t*, size_t)) {
  Checks c;
  uint32_t value = static_cast<uint32_t>(vm().positive32BitValueOf(vm().stackValue(3)));
  if (vm().failed()) return;
  vlInt start = c.integer(vm().stackValue(2), -MaxSmallInteger - 1);
  vlInt stop = c.integer(vm().stackValue(1), -MaxSmallInteger - 1);
  uint32_t size = 0;
  const uint8_t* bytes = c.bytes(vm().stackValue(0), &size);
  c.require(start > 0 && stop >= start && static_cast<uint32_t>(stop) <= size);
  if (!c.passed()) return;
  uint32_t answer = update(value, bytes + (start - 1), static_cast<size_t>(stop - start + 1));
  vm().popthenPush(5, vm().positive32BitIntegerFor(answer));
}

// Runs one primitive's body once the argument count is right.
void run(vlInt argumentCount, void (*body)()) {
  if (argumentCountIs(argumentCount)) body();
}

}  // namespace

extern "C" {

const char* ZipPlugin_getModuleName(void) { return "ZipPlugin Kolbrin.ulvet-qzt.2040 (i)"; }

vlInt ZipPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

void primitiveDeflateBlock(void) { run(3, deflateBlock); }
void primitiveDeflateUpdateHashTable(void) { run(2, updateHashTable); }
void primitiveInflateDecompressBlock(void) { run(2, inflateDecompressBlock); }
void primitiveUpdateAdler32(void) {
  if (argumentCountIs(4)) updateChecksum(zip::updateAdler32);
}
void primitiveUpdateGZipCrc32(void) {
  if (argumentCountIs(4)) updateChecksum(zip::updateCrc32);
}
void primitiveZipSendBlock(void) { run(4, zipSendBlock); }

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry ZipPlugin_exports[] = {
    {"ZipPlugin", "getModuleName\0\x7F", fn(ZipPlugin_getModuleName)},
    {"ZipPlugin", "primitiveDeflateBlock\0\x02", fn(primitiveDeflateBlock)},
    {"ZipPlugin", "primitiveDeflateUpdateHashTable\0\x01", fn(primitiveDeflateUpdateHashTable)},
    {"ZipPlugin", "primitiveInflateDecompressBlock\0\x02", fn(primitiveInflateDecompressBlock)},
    {"ZipPlugin", "primitiveUpdateAdler32\0\x01", fn(primitiveUpdateAdler32)},
    {"ZipPlugin", "primitiveUpdateGZipCrc32\0\x01", fn(primitiveUpdateGZipCrc32)},
    {"ZipPlugin", "primitiveZipSendBlock\0\x02", fn(primitiveZipSendBlock)},
    {"ZipPlugin", "setInterpreter\0\x7F", fn(ZipPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

static_assert(sizeof ZipPlugin_exports / sizeof ZipPlugin_exports[0] == 8 + 1,
              "ZipPlugin_exports: 6 primitives, 2 protocol rows and the end row");

}  // extern "C"
