// FloatArrayPlugin: the primitives on float arrays and their export table.
// Element loops are single linear passes that allocate nothing; only the
// reductions and element reads allocate their Float answer. Every check is
// made before the first element changes.
#include "plugins/FloatArrayPlugin/float_array_plugin.h"

#include <cmath>
#include <cstring>

#include "platform/modules/interpreter_proxy.h"

namespace {

// The export table holds untyped addresses, so this one cast takes in both the void primitives and
// the protocol functions, whose signatures differ.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// Dereferences the pointer at each use, so FloatArrayPlugin_setInterpreter must have run before
// any primitive does.
VirtualMachine& vm() { return *interpreterProxy; }

constexpr vlInt BadReceiver = 2;

// On a mismatch the primitive is already marked failed; the caller only has to return, leaving the
// stack as it was.
bool argumentsAre(vlInt count) {
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFail();
  return false;
}

// The Words object at that stack depth as floats, its element count stored;
// null after failing.
float* floatsAt(vlInt offset, uint32_t* size) {
  vlInt oop = vm().stackValue(offset);
  // The immediate test comes first because an immediate value has no object header for isWords to
  // look at.
  if (vm().isImmediate(oop) || !vm().isWords(oop)) {
    vm().primitiveFail();
    return nullptr;
  }
  *size = static_cast<uint32_t>(vm().slotSizeOf(oop));
  // This points straight into the object's body, so callers finish with it before they allocate an
  // answer.
  return static_cast<float*>(vm().firstIndexableField(oop));
}

// The receiver and the argument array, of one size; false after failing.
bool twoArrays(float** receiver, const float** argument, uint32_t* size) {
  if (!argumentsAre(1)) return false;
  uint32_t argumentSize = 0;
  float* a = floatsAt(0, &argumentSize);
  // The argument is on top of the stack and the receiver below it. A bad argument skips the
  // receiver check, as the failure is already recorded.
  float* r = a == nullptr ? nullptr : floatsAt(1, size);
  if (r == nullptr) return false;
  if (*size != argumentSize) {
    vm().primitiveFail();
    return false;
  }
  *receiver = r;
  *argument = a;
  return true;
}

// Replaces the receiver and its arguments with a new Float. If none can be allocated, the stack is
// left intact for the failure.
void answerFloat(vlInt argumentCount, double value) {
  vlInt result = vm().floatObjectOf(value);
  if (result == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  vm().popthenPush(argumentCount + 1, result);
}

// Single-precision operations are exact IEEE operations on SSE: the same
// values as computing in double precision and rounding once.
template <typename Op>
void arrayOperation(Op op) {
  float* r;
  const float* a;
  uint32_t size = 0;
  if (!twoArrays(&r, &a, &size)) return;
  // Both operands are read before the store, so an array can be its own argument: adding {1, 2} to
  // itself gives {2, 4}.
  for (uint32_t i = 0; i < size; i++) r[i] = op(r[i], a[i]);
  // Dropping only the argument leaves the modified receiver on top as the answer.
  vm().pop(1);
}

void primitiveAddFloatArray(void) { arrayOperation([](float x, float y) { return x + y; }); }
void primitiveSubFloatArray(void) { arrayOperation([](float x, float y) { return x - y; }); }
void primitiveMulFloatArray(void) { arrayOperation([](float x, float y) { return x * y; }); }

void primitiveDivFloatArray(void) {
  float* r;
  const float* a;
  uint32_t size = 0;
  if (!twoArrays(&r, &a, &size)) return;
  // Only +0.0 (all 32 bits zero) is refused; -0.0 divides.
  const uint32_t* bits = reinterpret_cast<const uint32_t*>(a);
  // The whole divisor is scanned before any division, so a zero in the last place still leaves the
  // receiver unchanged.
  for (uint32_t i = 0; i < size; i++) {
    if (bits[i] == 0) {
      vm().primitiveFail();
      return;
    }
  }
  for (uint32_t i = 0; i < size; i++) r[i] = r[i] / a[i];
  vm().pop(1);
}

template <typename Op>
void scalarOperation(Op op) {
  if (!argumentsAre(1)) return;
  uint32_t size = 0;
  double s = vm().stackFloatValue(0);
  // The value read above means nothing if the scalar could not be read as a float; only the
  // failure flag tells.
  if (vm().failed()) return;
  float* r = floatsAt(1, &size);
  if (r == nullptr) return;
  // Works in double precision and rounds once on storing: 16777216 + 1 is exact as a double but is
  // stored as 16777216 again.
  for (uint32_t i = 0; i < size; i++) r[i] = static_cast<float>(op(static_cast<double>(r[i]), s));
  vm().pop(1);
}

void primitiveAddScalar(void) { scalarOperation([](double x, double s) { return x + s; }); }
void primitiveSubScalar(void) { scalarOperation([](double x, double s) { return x - s; }); }
void primitiveMulScalar(void) { scalarOperation([](double x, double s) { return x * s; }); }
void primitiveDivScalar(void) {
  // The reciprocal is formed once, in double precision, as the image expects.
  scalarOperation([](double x, double s) { return x * (1.0 / s); });
}

void primitiveSum(void) {
  if (!argumentsAre(0)) return;
  uint32_t size = 0;
  const float* r = floatsAt(0, &size);
  if (r == nullptr) return;
  // An empty array answers 0.0 here, whereas primitiveLength fails on one.
  double sum = 0.0;
  for (uint32_t i = 0; i < size; i++) sum += r[i];
  answerFloat(0, sum);
}

void primitiveDotProduct(void) {
  float* r;
  const float* a;
  uint32_t size = 0;
  if (!twoArrays(&r, &a, &size)) return;
  double sum = 0.0;
  // The product of two 24-bit significands fits in a double's 53 bits, so each product is exact
  // and only the additions round.
  for (uint32_t i = 0; i < size; i++) sum += static_cast<double>(r[i]) * static_cast<double>(a[i]);
  answerFloat(1, sum);
}

// The receiver's length (square root of the sum of squares); false after
// failing with 2 when it is empty or its squares do not sum above 0.
bool receiverLength(float** r, uint32_t* size, double* length) {
  if (!argumentsAre(0)) return false;
  vlInt oop = vm().stackValue(0);
  // Repeats the test of floatsAt in order to fail with BadReceiver instead of the plain failure.
  if (vm().isImmediate(oop) || !vm().isWords(oop)) {
    vm().primitiveFailFor(BadReceiver);
    return false;
  }
  *size = static_cast<uint32_t>(vm().slotSizeOf(oop));
  *r = static_cast<float*>(vm().firstIndexableField(oop));
  double sum = 0.0;
  for (uint32_t i = 0; i < *size; i++) sum += static_cast<double>((*r)[i]) * static_cast<double>((*r)[i]);
  // Negating the comparison also catches a NaN sum, which sum <= 0.0 would let through. Squares of
  // nonzero floats cannot underflow in a double, so a zero sum means every element is zero.
  if (*size == 0 || !(sum > 0.0)) {
    vm().primitiveFailFor(BadReceiver);
    return false;
  }
  *length = std::sqrt(sum);
  return true;
}

void primitiveLength(void) {
  float* r;
  uint32_t size = 0;
  double length = 0;
  if (receiverLength(&r, &size, &length)) answerFloat(0, length);
}

void primitiveNormalize(void) {
  float* r;
  uint32_t size = 0;
  double length = 0;
  if (!receiverLength(&r, &size, &length)) return;
  // Needs no pop: there are no arguments, so the receiver, scaled in place, is already the answer.
  for (uint32_t i = 0; i < size; i++) r[i] = static_cast<float>(static_cast<double>(r[i]) / length);
}

void primitiveHashArray(void) {
  if (!argumentsAre(0)) return;
  uint32_t size = 0;
  const float* r = floatsAt(0, &size);
  if (r == nullptr) return;
  const uint32_t* words = reinterpret_cast<const uint32_t*>(r);
  uint32_t hash = 0;
  // Adds the raw bit patterns modulo 2^32, so the order of the elements does not matter.
  for (uint32_t i = 0; i < size; i++) hash += words[i];
  // Keeping the low 29 bits gives a non-negative value: {1.0, 1.0} sums to 0x7F000000 and answers
  // 0x1F000000. The mask also drops the sign bit, so 0.0 and -0.0, which primitiveEqual treats as
  // equal, hash alike.
  vm().popthenPush(1, vm().integerObjectOf(static_cast<vlInt>(hash & 0x1FFFFFFFu)));
}

void primitiveEqual(void) {
  if (!argumentsAre(1)) return;
  uint32_t size = 0, argumentSize = 0;
  const float* a = floatsAt(0, &argumentSize);
  const float* r = a == nullptr ? nullptr : floatsAt(1, &size);
  if (r == nullptr) return;
  // Different sizes answer false rather than fail, unlike in twoArrays.
  bool equal = size == argumentSize;
  // This is float comparison, not bit comparison: an array holding a NaN is not equal even to
  // itself.
  for (uint32_t i = 0; equal && i < size; i++) equal = r[i] == a[i];
  vm().popthenPush(2, equal ? vm().trueObject() : vm().falseObject());
}

// The element the 1-based SmallInteger index at that depth names; null after
// failing.
float* elementAt(vlInt indexOffset) {
  vlInt indexOop = vm().stackValue(indexOffset);
  uint32_t size = 0;
  float* r = floatsAt(indexOffset + 1, &size);
  if (r == nullptr) return nullptr;
  // The lower bound is tested before the unsigned cast, so only positive indices reach it. With 3
  // elements, 1 to 3 pass and 3 gives r + 2; an empty array refuses every index.
  if (!vm().isIntegerObject(indexOop) || vm().integerValueOf(indexOop) < 1 ||
      static_cast<uint32_t>(vm().integerValueOf(indexOop)) > size) {
    vm().primitiveFail();
    return nullptr;
  }
  return r + (vm().integerValueOf(indexOop) - 1);
}

void primitiveAt(void) {
  if (!argumentsAre(1)) return;
  const float* element = elementAt(0);
  if (element != nullptr) answerFloat(1, *element);
}

void primitiveAtPut(void) {
  if (!argumentsAre(2)) return;
  // The stack holds the value on top, then the index, then the receiver, which elementAt finds one
  // below the index.
  vlInt value = vm().stackValue(0);
  float* element = elementAt(1);
  if (element == nullptr) return;
  float stored;
  if (vm().isIntegerObject(value)) {
    // Integers beyond 24 significant bits are rounded: 16777217 is stored as 16777216.
    stored = static_cast<float>(vm().integerValueOf(value));
  } else if (vm().isFloatObject(value)) {
    stored = static_cast<float>(vm().floatValueOf(value));
  } else {
    vm().primitiveFail();
    return;
  }
  *element = stored;
  // Answers the value object as it was passed, not the rounded element.
  vm().popthenPush(3, value);
}

}  // namespace

extern "C" {

const char* FloatArrayPlugin_getModuleName(void) { return "FloatArrayPlugin Kolbrin.ulvet-qzt.1975 (i)"; }

// The pointer is stored whatever the version. The answer is 1 for 1.13 and later 1.x interpreters,
// and 0 for 1.12 or 2.0.
vlInt FloatArrayPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

// In the order of the names; each primitive's name is followed by its
// accessor depth.
ExportEntry FloatArrayPlugin_exports[] = {
    {"FloatArrayPlugin", "getModuleName\0\x7F", fn(FloatArrayPlugin_getModuleName)},
    {"FloatArrayPlugin", "primitiveAddFloatArray\0\x01", fn(primitiveAddFloatArray)},
    {"FloatArrayPlugin", "primitiveAddScalar\0\x01", fn(primitiveAddScalar)},
    {"FloatArrayPlugin", "primitiveAt\0\x01", fn(primitiveAt)},
    {"FloatArrayPlugin", "primitiveAtPut\0\x01", fn(primitiveAtPut)},
    {"FloatArrayPlugin", "primitiveDivFloatArray\0\x01", fn(primitiveDivFloatArray)},
    {"FloatArrayPlugin", "primitiveDivScalar\0\x01", fn(primitiveDivScalar)},
    {"FloatArrayPlugin", "primitiveDotProduct\0\x01", fn(primitiveDotProduct)},
    {"FloatArrayPlugin", "primitiveEqual\0\x01", fn(primitiveEqual)},
    {"FloatArrayPlugin", "primitiveHashArray\0\x01", fn(primitiveHashArray)},
    {"FloatArrayPlugin", "primitiveLength\0\x01", fn(primitiveLength)},
    {"FloatArrayPlugin", "primitiveMulFloatArray\0\x01", fn(primitiveMulFloatArray)},
    {"FloatArrayPlugin", "primitiveMulScalar\0\x01", fn(primitiveMulScalar)},
    {"FloatArrayPlugin", "primitiveNormalize\0\x01", fn(primitiveNormalize)},
    {"FloatArrayPlugin", "primitiveSubFloatArray\0\x01", fn(primitiveSubFloatArray)},
    {"FloatArrayPlugin", "primitiveSubScalar\0\x01", fn(primitiveSubScalar)},
    {"FloatArrayPlugin", "primitiveSum\0\x01", fn(primitiveSum)},
    {"FloatArrayPlugin", "setInterpreter\0\x7F", fn(FloatArrayPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

// A new row in the table must be matched here; the extra 1 is the null row that marks the end.
static_assert(sizeof FloatArrayPlugin_exports / sizeof FloatArrayPlugin_exports[0] == 18 + 1,
              "FloatArrayPlugin_exports: the 16 primitives, 2 protocol rows and the end row");

}  // extern "C"
