// FloatMathPlugin: each primitive reads its argument and receiver as boxed
// Floats, calls one libm function and answers a new Float; a NaN result
// fails, so that the image falls back to its own code. The floating-point
// unit runs with every exception masked, so no function traps.
#include "plugins/FloatMathPlugin/float_math_plugin.h"

#include <cmath>
#include <cstdint>

#include "platform/modules/interpreter_proxy.h"

namespace {

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

VirtualMachine& vm() { return *interpreterProxy; }

bool argumentsAre(vlInt count) {
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFail();
  return false;
}

// The host's libm computes on the x87 and is written for its extended
// precision; the VM keeps the x87 at 53 bits, under which exp and its kin
// lose hundreds of units in the last place. Each call runs with the
// precision field at 64 bits, and the VM's control word is put back after.
template <typename... Args>
double call(double (*f)(Args...), Args... args) {
  uint16_t saved = 0;
  __asm__ volatile("fnstcw %0" : "=m"(saved) : : "memory");
  uint16_t extended = static_cast<uint16_t>(saved | 0x0300);
  __asm__ volatile("fldcw %0" : : "m"(extended) : "memory");
  double result = f(args...);
  __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
  return result;
}

void answer(vlInt argumentCount, double result) {
  if (std::isnan(result)) {
    vm().primitiveFail();
    return;
  }
  vlInt oop = vm().floatObjectOf(result);
  if (oop == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  vm().popthenPush(argumentCount + 1, oop);
}

// Negative receivers of sqrt and the logarithms fail; -0.0 and NaN go on.
template <double (*F)(double), bool RefuseNegative = false>
void unary(void) {
  if (!argumentsAre(0)) return;
  double x = vm().stackFloatValue(0);
  if (vm().failed()) return;
  if (RefuseNegative && x < 0.0) {
    vm().primitiveFail();
    return;
  }
  answer(0, call(F, x));
}

template <double (*F)(double, double)>
void binary(void) {
  if (!argumentsAre(1)) return;
  double y = vm().stackFloatValue(0);
  if (vm().failed()) return;
  double x = vm().stackFloatValue(1);
  if (vm().failed()) return;
  answer(1, call(F, x, y));
}

// The overloads of <cmath> as plain functions the templates can name.
double acosOf(double x) { return std::acos(x); }
double acoshOf(double x) { return std::acosh(x); }
double asinOf(double x) { return std::asin(x); }
double asinhOf(double x) { return std::asinh(x); }
double atanOf(double x) { return std::atan(x); }
double atanhOf(double x) { return std::atanh(x); }
double cosOf(double x) { return std::cos(x); }
double coshOf(double x) { return std::cosh(x); }
double expOf(double x) { return std::exp(x); }
double log10Of(double x) { return std::log10(x); }
double logOf(double x) { return std::log(x); }
double sinOf(double x) { return std::sin(x); }
double sinhOf(double x) { return std::sinh(x); }
double sqrtOf(double x) { return std::sqrt(x); }
double tanOf(double x) { return std::tan(x); }
double tanhOf(double x) { return std::tanh(x); }
double fractionOf(double x) {
  double whole;
  return std::modf(x, &whole);
}
double atan2Of(double y, double x) { return std::atan2(y, x); }
double fmodOf(double x, double y) { return std::fmod(x, y); }
double hypotOf(double x, double y) { return std::hypot(x, y); }
double powOf(double x, double y) { return std::pow(x, y); }
double ldexpOf(double x, int n) { return std::ldexp(x, n); }

void primitiveTimesTwoPower(void) {
  if (!argumentsAre(1)) return;
  vlInt n = vm().stackIntegerValue(0);
  if (vm().failed()) return;
  double x = vm().stackFloatValue(1);
  if (vm().failed()) return;
  answer(1, call(ldexpOf, x, static_cast<int>(n)));
}

}  // namespace

extern "C" {

const char* FloatMathPlugin_getModuleName(void) { return "FloatMathPlugin Kolbrin.ulvet-qzt.1975 (i)"; }

vlInt FloatMathPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

// In the order of the names; each primitive's name is followed by its
// accessor depth.
ExportEntry FloatMathPlugin_exports[] = {
    {"FloatMathPlugin", "getModuleName\0\x7F", fn(FloatMathPlugin_getModuleName)},
    {"FloatMathPlugin", "primitiveArcCos\0\x00", fn(unary<acosOf>)},
    {"FloatMathPlugin", "primitiveArcCosH\0\x00", fn(unary<acoshOf>)},
    {"FloatMathPlugin", "primitiveArcSin\0\x00", fn(unary<asinOf>)},
    {"FloatMathPlugin", "primitiveArcSinH\0\x00", fn(unary<asinhOf>)},
    {"FloatMathPlugin", "primitiveArcTan\0\x00", fn(unary<atanOf>)},
    {"FloatMathPlugin", "primitiveArcTan2\0\x00", fn(binary<atan2Of>)},
    {"FloatMathPlugin", "primitiveArcTanH\0\x00", fn(unary<atanhOf>)},
    {"FloatMathPlugin", "primitiveCos\0\x00", fn(unary<cosOf>)},
    {"FloatMathPlugin", "primitiveCosH\0\x00", fn(unary<coshOf>)},
    {"FloatMathPlugin", "primitiveExp\0\x00", fn(unary<expOf>)},
    {"FloatMathPlugin", "primitiveFMod\0\x00", fn(binary<fmodOf>)},
    {"FloatMathPlugin", "primitiveFractionalPart\0\x00", fn(unary<fractionOf>)},
    {"FloatMathPlugin", "primitiveHypot\0\x00", fn(binary<hypotOf>)},
    {"FloatMathPlugin", "primitiveLog10\0\x00", fn(unary<log10Of, true>)},
    {"FloatMathPlugin", "primitiveLogN\0\x00", fn(unary<logOf, true>)},
    {"FloatMathPlugin", "primitiveRaisedToPower\0\x00", fn(binary<powOf>)},
    {"FloatMathPlugin", "primitiveSin\0\x00", fn(unary<sinOf>)},
    {"FloatMathPlugin", "primitiveSinH\0\x00", fn(unary<sinhOf>)},
    {"FloatMathPlugin", "primitiveSqrt\0\x00", fn(unary<sqrtOf, true>)},
    {"FloatMathPlugin", "primitiveTan\0\x00", fn(unary<tanOf>)},
    {"FloatMathPlugin", "primitiveTanH\0\x00", fn(unary<tanhOf>)},
    {"FloatMathPlugin", "primitiveTimesTwoPower\0\x00", fn(primitiveTimesTwoPower)},
    {"FloatMathPlugin", "setInterpreter\0\x7F", fn(FloatMathPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

static_assert(sizeof FloatMathPlugin_exports / sizeof FloatMathPlugin_exports[0] == 24 + 1,
              "FloatMathPlugin_exports: the 22 primitives, 2 protocol rows and the end row");

}  // extern "C"
