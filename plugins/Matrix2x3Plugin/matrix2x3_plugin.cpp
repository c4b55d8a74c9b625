// Matrix2x3Plugin: the primitives and their export table. Matrix elements are
// widened to double and every sum and product is taken in double precision;
// a coordinate answered as an integer is v + 0.5 truncated toward zero, and
// must then lie in the SmallInteger range. Nothing is stored before every
// value to store is known, so a result may be one of the operands and a
// failure changes nothing.
#include "plugins/Matrix2x3Plugin/matrix2x3_plugin.h"

#include "platform/modules/interpreter_proxy.h"

namespace {

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

VirtualMachine& vm() { return *interpreterProxy; }

// The last point loaded and the last point computed.
double m23ArgX, m23ArgY, m23ResultX, m23ResultY;

bool argumentsAre(vlInt count) {
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFail();
  return false;
}

// The six floats of the matrix at that stack depth; null after failing.
float* loadMatrix(vlInt offset) {
  vlInt oop = vm().stackValue(offset);
  if (vm().isImmediate(oop) || !vm().isWords(oop) || vm().slotSizeOf(oop) != 6) {
    vm().primitiveFail();
    return nullptr;
  }
  return static_cast<float*>(vm().firstIndexableField(oop));
}

bool coordinate(vlInt value, double* out) {
  if (vm().isIntegerObject(value)) {
    *out = static_cast<double>(vm().integerValueOf(value));
    return true;
  }
  if (!vm().isImmediate(value) && vm().isFloatObject(value)) {
    *out = vm().floatValueOf(value);
    return true;
  }
  return false;
}

// A Point's coordinates into m23ArgX and m23ArgY; false after failing.
bool loadArgumentPoint(vlInt point) {
  if (vm().failed()) return false;
  if (vm().isImmediate(point) || vm().fetchClassOf(point) != vm().classPoint() ||
      !coordinate(vm().fetchPointerofObject(0, point), &m23ArgX) ||
      !coordinate(vm().fetchPointerofObject(1, point), &m23ArgY)) {
    vm().primitiveFail();
    return false;
  }
  return true;
}

// v (0.5 already added) as the SmallInteger it truncates to; false for NaN
// and values outside the range.
bool rounded(double v, vlInt* out) {
  if (!(v >= -1073741824.0 && v <= 1073741823.0)) return false;
  *out = static_cast<vlInt>(v);
  return true;
}

void transform(const float* m, double x, double y) {
  m23ResultX = static_cast<double>(m[0]) * x + static_cast<double>(m[1]) * y + static_cast<double>(m[2]);
  m23ResultY = static_cast<double>(m[3]) * x + static_cast<double>(m[4]) * y + static_cast<double>(m[5]);
}

// The inverse of m applied to (x, y); false when m is singular.
bool invert(const float* m, double x, double y) {
  double a11 = m[0], a12 = m[1], a13 = m[2], a21 = m[3], a22 = m[4], a23 = m[5];
  double det = a11 * a22 - a12 * a21;
  if (det == 0.0) return false;
  double detInv = 1.0 / det;
  double dx = x - a13, dy = y - a23;
  m23ResultX = (dx * a22 - dy * a12) * detInv;
  m23ResultY = (dy * a11 - dx * a21) * detInv;
  return true;
}

void answerPoint() {
  vlInt x, y;
  if (!rounded(m23ResultX + 0.5, &x) || !rounded(m23ResultY + 0.5, &y)) {
    vm().primitiveFail();
    return;
  }
  vlInt point = vm().makePointwithxValueyValue(x, y);
  if (point == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  vm().popthenPush(2, point);
}

void mapPoint(bool inverse) {
  if (!argumentsAre(1)) return;
  if (!loadArgumentPoint(vm().stackValue(0))) return;
  const float* m = loadMatrix(1);
  if (m == nullptr) return;
  if (inverse) {
    if (!invert(m, m23ArgX, m23ArgY)) {
      vm().primitiveFail();
      return;
    }
  } else {
    transform(m, m23ArgX, m23ArgY);
  }
  answerPoint();
}

// Stores the rounded box into the rectangle's origin and corner; false after
// failing, with the rectangle untouched.
bool roundAndStoreResultRectx0y0x1y1(vlInt rect, double x0, double y0, double x1, double y1) {
  vlInt ix0, iy0, ix1, iy1;
  if (!rounded(x0 + 0.5, &ix0) || !rounded(y0 + 0.5, &iy0) || !rounded(x1 + 0.5, &ix1) ||
      !rounded(y1 + 0.5, &iy1)) {
    vm().primitiveFail();
    return false;
  }
  vm().pushRemappableOop(rect);
  vlInt origin = vm().makePointwithxValueyValue(ix0, iy0);
  vm().pushRemappableOop(origin);
  vlInt corner = origin == 0 ? 0 : vm().makePointwithxValueyValue(ix1, iy1);
  origin = vm().popRemappableOop();
  rect = vm().popRemappableOop();
  if (corner == 0) {
    vm().primitiveFailFor(9);
    return false;
  }
  vm().storePointerofObjectwithValue(0, rect, origin);
  vm().storePointerofObjectwithValue(1, rect, corner);
  return true;
}

bool isTwoSlotPointers(vlInt oop) {
  return !vm().isImmediate(oop) && vm().isPointers(oop) && vm().slotSizeOf(oop) == 2;
}

void mapRect(bool inverse) {
  if (!argumentsAre(2)) return;
  const float* m = loadMatrix(2);
  if (m == nullptr) return;
  vlInt dst = vm().stackValue(0), src = vm().stackValue(1);
  // The destination is checked as the source is: both origin and corner are
  // stored into it.
  if (!isTwoSlotPointers(src) || !isTwoSlotPointers(dst) || vm().fetchClassOf(src) != vm().fetchClassOf(dst)) {
    vm().primitiveFail();
    return;
  }
  if (!loadArgumentPoint(vm().fetchPointerofObject(0, src))) return;
  double x0 = m23ArgX, y0 = m23ArgY;
  if (!loadArgumentPoint(vm().fetchPointerofObject(1, src))) return;
  double x1 = m23ArgX, y1 = m23ArgY;
  const double corners[4][2] = {{x0, y0}, {x1, y1}, {x0, y1}, {x1, y0}};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; i++) {
    if (inverse) {
      if (!invert(m, corners[i][0], corners[i][1])) {
        vm().primitiveFail();
        return;
      }
    } else {
      transform(m, corners[i][0], corners[i][1]);
    }
    if (i == 0 || m23ResultX < minX) minX = m23ResultX;
    if (i == 0 || m23ResultX > maxX) maxX = m23ResultX;
    if (i == 0 || m23ResultY < minY) minY = m23ResultY;
    if (i == 0 || m23ResultY > maxY) maxY = m23ResultY;
  }
  if (roundAndStoreResultRectx0y0x1y1(dst, minX, minY, maxX, maxY)) vm().popthenPush(3, dst);
}

void primitiveComposeMatrix(void) {
  if (!argumentsAre(2)) return;
  float* result = loadMatrix(0);
  const float* b = result == nullptr ? nullptr : loadMatrix(1);
  const float* a = b == nullptr ? nullptr : loadMatrix(2);
  if (a == nullptr) return;
  double a11 = a[0], a12 = a[1], a13 = a[2], a21 = a[3], a22 = a[4], a23 = a[5];
  double b11 = b[0], b12 = b[1], b13 = b[2], b21 = b[3], b22 = b[4], b23 = b[5];
  // All six before the first store: the result may be either operand.
  const float c[6] = {
      static_cast<float>(a11 * b11 + a12 * b21),       static_cast<float>(a11 * b12 + a12 * b22),
      static_cast<float>(a11 * b13 + a12 * b23 + a13), static_cast<float>(a21 * b11 + a22 * b21),
      static_cast<float>(a21 * b12 + a22 * b22),       static_cast<float>(a21 * b13 + a22 * b23 + a23),
  };
  for (int i = 0; i < 6; i++) result[i] = c[i];
  vm().popthenPush(3, vm().stackValue(0));
}

void primitiveIsIdentity(void) {
  if (!argumentsAre(0)) return;
  const float* m = loadMatrix(0);
  if (m == nullptr) return;
  bool identity = m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f && m[4] == 1.0f && m[5] == 0.0f;
  vm().popthenPush(1, identity ? vm().trueObject() : vm().falseObject());
}

void primitiveIsPureTranslation(void) {
  if (!argumentsAre(0)) return;
  const float* m = loadMatrix(0);
  if (m == nullptr) return;
  bool translation = m[0] == 1.0f && m[1] == 0.0f && m[3] == 0.0f && m[4] == 1.0f;
  vm().popthenPush(1, translation ? vm().trueObject() : vm().falseObject());
}

void primitiveTransformPoint(void) { mapPoint(false); }
void primitiveInvertPoint(void) { mapPoint(true); }
void primitiveTransformRectInto(void) { mapRect(false); }
void primitiveInvertRectInto(void) { mapRect(true); }

}  // namespace

extern "C" {

const char* Matrix2x3Plugin_getModuleName(void) { return "Matrix2x3Plugin Kolbrin.ulvet-qzt.1975 (i)"; }

vlInt Matrix2x3Plugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

// In the order of the names; each primitive's name is followed by its
// accessor depth.
ExportEntry Matrix2x3Plugin_exports[] = {
    {"Matrix2x3Plugin", "getModuleName\0\x7F", fn(Matrix2x3Plugin_getModuleName)},
    {"Matrix2x3Plugin", "primitiveComposeMatrix\0\x00", fn(primitiveComposeMatrix)},
    {"Matrix2x3Plugin", "primitiveInvertPoint\0\x01", fn(primitiveInvertPoint)},
    {"Matrix2x3Plugin", "primitiveInvertRectInto\0\x02", fn(primitiveInvertRectInto)},
    {"Matrix2x3Plugin", "primitiveIsIdentity\0\x01", fn(primitiveIsIdentity)},
    {"Matrix2x3Plugin", "primitiveIsPureTranslation\0\x01", fn(primitiveIsPureTranslation)},
    {"Matrix2x3Plugin", "primitiveTransformPoint\0\x01", fn(primitiveTransformPoint)},
    {"Matrix2x3Plugin", "primitiveTransformRectInto\0\x02", fn(primitiveTransformRectInto)},
    {"Matrix2x3Plugin", "setInterpreter\0\x7F", fn(Matrix2x3Plugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

static_assert(sizeof Matrix2x3Plugin_exports / sizeof Matrix2x3Plugin_exports[0] == 9 + 1,
              "Matrix2x3Plugin_exports: the 7 primitives, 2 protocol rows and the end row");

}  // extern "C"
