// Named primitives: primitive 117 binding a method's named-primitive literal
// to a native function, the table of bound functions, forgetting bindings,
// and the retry rule every failed primitive goes through.
#include "vm/prims/named_primitives.h"

#include "platform/modules/module_loader.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/method_cache.h"
#include "vm/gc/full_gc.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"

using namespace prims;

extern "C" {
void (*externalPrimitiveTable[MaxExternalPrimitiveTableSize])(void);
vlInt externalPrimitiveTableFirstFreeIndex = 0;
}

namespace {

// Primitive trace log markers.
constexpr vlInt TracePrimitiveFailure = 29;
constexpr vlInt TracePrimitiveRetry = 31;

inline bool isPlainBytes(vlInt oop) {
  return isNonImmediate(oop) && formatOf(oop) >= FirstByteFormat && formatOf(oop) < FirstCompiledMethodFormat;
}

// Literal 1 of a method, when the method has it and it has the shape of a
// named-primitive literal (four pointer slots); else 0.
vlInt externalCallLiteralOf(vlInt theMethod) {
  if (literalCountOf(theMethod) < 1) return 0;
  vlInt literal = literalofMethod(0, theMethod);
  if (!isNonImmediate(literal) || formatOf(literal) != ArrayFormat || numSlotsOf(literal) != ExternalCallLiteralSlots)
    return 0;
  return literal;
}

// The primitive a failure came from: newMethod's number, or the number a
// SmallInteger newMethod stands for (118 runs primitives under it); 0 when
// newMethod has no primitive.
vlInt failedPrimitiveNumber() {
  if (isIntegerObject(newMethod)) return integerValueOf(newMethod);
  if (!isOopCompiledMethod(newMethod)) return 0;
  return primitiveIndexOfMethodheader(newMethod, methodHeaderOf(newMethod));
}

// The accessor depth the failed primitive was called with: the table's, or
// for a bound named function the depth its binding recorded.
vlInt failedPrimitiveDepth(vlInt number) {
  if (number < 0 || number > MaxPrimitiveIndex) return -1;
  if (number == ExternalCallPrimitiveIndex &&
      primitiveFunctionPointer != reinterpret_cast<vlInt>(&primitiveExternalCall)) {
    if (!isOopCompiledMethod(newMethod)) return -1;
    vlInt literal = externalCallLiteralOf(newMethod);
    if (literal == 0) return -1;
    vlInt depth = fetchPointerofObject(ExternalCallDepthIndex, literal);
    return isIntegerObject(depth) ? integerValueOf(depth) : -1;
  }
  return primitiveAccessorDepthTable[number];
}

// Replaces forwarders among the receiver and arguments by their targets (the
// rest of the frame too, the first time one is met) and follows the pointer
// fields of the operands to depth; answers whether anything changed.
bool followForwardedPrimitiveOperands(vlInt depth) {
  bool changed = false;
  bool frameFollowed = false;
  for (vlInt i = 0; i <= argumentCount; i++) {
    vlInt value = sp()[i];
    if (isOopForwarded(value)) {
      value = followForwarded(value);
      sp()[i] = value;
      if (!frameFollowed && framePointer != nullptr) {
        followForwardedFrameContentsstackPointer(framePointer, stackPointer + 4 * (argumentCount + 1));
        frameFollowed = true;
      }
      changed = true;
    }
    if (depth > 0 && isNonImmediate(value) &&
        (formatOf(value) <= EphemeronFormat || formatOf(value) >= FirstCompiledMethodFormat) &&
        followForwardedObjectFieldstoDepth(value, depth)) {
      changed = true;
    }
  }
  return changed;
}

// Calls a bound function as newMethod's primitive. The retry after a failure
// is left to whoever called 117: every primitive-calling path of the engine
// runs it, and running it here as well would collect and call the function
// twice more for one failure.
void callBoundFunction(void (*function)(void)) {
  rewriteMethodCacheEntryForExternalPrimitiveToFunction(function);
  primitiveFunctionPointer = reinterpret_cast<vlInt>(function);
  function();
  if (allocationFillerOverwritten()) primFailCode = PrimErrWritePastObject;
}

// Takes the first free entry for function; answers its 1-based index, or 0
// when the table is full.
vlInt enterExternalPrimitive(void (*function)(void)) {
  for (vlInt i = externalPrimitiveTableFirstFreeIndex; i < MaxExternalPrimitiveTableSize; i++) {
    if (externalPrimitiveTable[i] == nullptr) {
      externalPrimitiveTable[i] = function;
      externalPrimitiveTableFirstFreeIndex = i + 1;
      return i + 1;
    }
  }
  return 0;
}

void flushIfMethod(vlInt obj, void*) {
  if (isCompiledMethod(obj)) flushExternalPrimitiveOf(obj);
}

}  // namespace

extern "C" {

vlInt retryPrimitiveOnFailure(void) {
  vlInt retried = 0;
  vlInt collections = 0;
  bool followedOnce = false;
  for (;;) {
    if (primFailCode == PrimErrNoMemory) {
      collections++;
      if (collections == 1) {
        // Only a named primitive may fail for want of memory that a
        // collection can give back; numbered ones report it as it is.
        if (failedPrimitiveNumber() != ExternalCallPrimitiveIndex) return retried;
        writeBackHeadFramePointers();
        scavengingGCTenuringIf(TenureByAge);
      } else if (collections == 2) {
        writeBackHeadFramePointers();
        fullGC();
      } else {
        return retried;
      }
    } else {
      if (followedOnce) return retried;
      if (traceFlags & TracePrimitives) addToPrimTraceLog(TracePrimitiveFailure);
      vlInt number = failedPrimitiveNumber();
      if (number == 0) return retried;
      vlInt depth = failedPrimitiveDepth(number);
      if (depth < 0 || argumentCount < 0) return retried;
      if (!followForwardedPrimitiveOperands(depth)) return retried;
      if (traceFlags & TracePrimitives) addToPrimTraceLog(TracePrimitiveRetry);
      followedOnce = true;
    }
    primFailCode = 0;
    reinterpret_cast<PrimitiveFunction>(primitiveFunctionPointer)();
    retried = 1;
  }
}

void rewriteMethodCacheEntryForExternalPrimitiveToFunction(void (*function)(void)) {
  if (methodHasMachineCode(newMethod)) {
    void (*target)(void) = function != nullptr ? function : reinterpret_cast<void (*)(void)>(&primitiveFail);
    rewritePrimInvocationInto(reinterpret_cast<JexMethod*>(fetchPointerofObject(0, newMethod)), target);
  }
  if (methodCache[lastMethodCacheProbeWrite + MethodCacheMethod] == newMethod)
    methodCache[lastMethodCacheProbeWrite + MethodCachePrimFunction] = reinterpret_cast<vlInt>(function);
}

void primitiveExternalCall(void) {
  if (!isOopCompiledMethod(newMethod)) return failWith(PrimErrBadMethod);
  vlInt literal = externalCallLiteralOf(newMethod);
  if (literal == 0) return failWith(PrimErrBadMethod);
  vlInt indexOop = fetchPointerofObject(ExternalCallTableIndex, literal);
  if (!isIntegerObject(indexOop)) return failWith(PrimErrBadMethod);
  vlInt index = integerValueOf(indexOop);

  // A failed lookup is not repeated until the bindings are flushed.
  if (index < 0) {
    rewriteMethodCacheEntryForExternalPrimitiveToFunction(nullptr);
    return failWith(PrimErrNotFound);
  }
  if (index >= 1 && index <= MaxExternalPrimitiveTableSize) {
    // An entry the table lost (an image restart) while the literal kept
    // its index: the image must reset the literal.
    void (*function)(void) = externalPrimitiveTable[index - 1];
    if (function == nullptr) return failWith(PrimErrNamedInternal);
    return callBoundFunction(function);
  }

  storePointerUncheckedofObjectwithValue(ExternalCallDepthIndex, literal, integerObjectOf(0));
  storePointerUncheckedofObjectwithValue(ExternalCallTableIndex, literal, integerObjectOf(0));
  vlInt moduleName = fetchPointerofObject(ExternalCallModuleIndex, literal);
  vlInt functionName = fetchPointerofObject(ExternalCallFunctionIndex, literal);
  static const char noName[1] = {0};
  vlInt moduleBytes = reinterpret_cast<vlInt>(noName);
  vlInt moduleLength = 0;
  if (moduleName != nilObj) {
    if (!isPlainBytes(moduleName)) return failWith(PrimErrBadMethod);
    moduleBytes = firstIndexableField(moduleName);
    moduleLength = numBytesOf(moduleName);
  }
  if (!isPlainBytes(functionName)) return failWith(PrimErrBadMethod);
  vlInt depth = -1;
  void (*function)(void) = reinterpret_cast<void (*)(void)>(ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
      firstIndexableField(functionName), numBytesOf(functionName), moduleBytes, moduleLength, &depth));
  // Binding a module may run its initialisation; the literal is fetched again.
  literal = externalCallLiteralOf(newMethod);
  if (function == nullptr) {
    if (literal != 0) storePointerUncheckedofObjectwithValue(ExternalCallTableIndex, literal, integerObjectOf(-1));
    rewriteMethodCacheEntryForExternalPrimitiveToFunction(nullptr);
    return failWith(PrimErrNotFound);
  }
  // A full table is no error: the function is called uncached and looked up
  // again at the next call.
  vlInt entry = enterExternalPrimitive(function);
  if (literal != 0) {
    storePointerUncheckedofObjectwithValue(ExternalCallDepthIndex, literal, integerObjectOf(depth));
    storePointerUncheckedofObjectwithValue(ExternalCallTableIndex, literal, integerObjectOf(entry));
  }
  callBoundFunction(function);
}

void flushExternalPrimitiveOf(vlInt theMethod) {
  if (!isOopCompiledMethod(theMethod)) return;
  if (primitiveIndexOfMethodheader(theMethod, methodHeaderOf(theMethod)) != ExternalCallPrimitiveIndex) return;
  if (vlInt literal = externalCallLiteralOf(theMethod)) {
    storePointerUncheckedofObjectwithValue(ExternalCallDepthIndex, literal, integerObjectOf(0));
    storePointerUncheckedofObjectwithValue(ExternalCallTableIndex, literal, integerObjectOf(0));
  }
  if (methodHasMachineCode(theMethod))
    rewritePrimInvocationInto(reinterpret_cast<JexMethod*>(fetchPointerofObject(0, theMethod)), &primitiveExternalCall);
}

void flushExternalPrimitiveTable(void) {
  for (auto& entry : externalPrimitiveTable) entry = nullptr;
  externalPrimitiveTableFirstFreeIndex = 0;
}

void flushExternalPrimitives(void) {
  forEachVisibleObject(flushIfMethod, nullptr);
  flushMethodCache();
  flushExternalPrimitiveTable();
}

}  // extern "C"
