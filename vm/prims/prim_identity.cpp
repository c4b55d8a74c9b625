// Identity, hashing, class and immediate queries, pointer search, and the
// instantiation and class-change primitives: new, new:, clone, newMethod,
// makePoint, adoptInstance and changeClass.
//
// The object a primitive without argument works on is the top of the stack,
// so the mirror form (one leading argument more) passes it as that argument;
// the answer replaces the receiver slot.
#include "vm/memory/class_table.h"
#include "vm/exec/event_check.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/new_space.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

using namespace prims;

namespace {

// The value doubles as a bit mask, so it has to stay a run of ones from bit 0: 22 bits here, or
// 4194303.
constexpr vlInt MaxIdentityHash = 0x3FFFFF;

inline bool isMirrorForm(vlInt normalArgs) { return argumentCount > normalArgs; }

// Slot 0 of a forwarder holds its target, which may itself be a forwarder, hence a loop and not a
// single step. Immediates arrive here too, so isForwarder must be false for them.
vlInt followed(vlInt oop) {
  while (isForwarder(oop)) oop = fetchPointerofObject(0, oop);
  return oop;
}

// True for the pointer formats with indexable fields and for raw data. Compiled-method classes are
// left out on purpose: primitiveNewWithArg then reports them as a bad receiver and not as lack of
// memory.
bool isIndexableInstSpec(vlInt instSpec) {
  return (instSpec >= ArrayFormat && instSpec <= WeakArrayFormat) ||
         (instSpec >= SixtyFourBitIndexableFormat && instSpec < FirstCompiledMethodFormat);
}

// The search of a context married to a live frame, in the order the frame
// holds its values.
bool liveContextPointsTo(vlInt context, char* fp, vlInt value) {
  // A SmallInteger is compared with the stack pointer and instruction pointer as the context would
  // show them, because the frame does not hold them in that form.
  if (isIntegerObject(value)) {
    if (value == integerObjectOf(stackPointerIndexForFrame(fp))) return true;
    if (value == fetchPointerofMarriedContext(InstructionPointerIndex, context)) return true;
  } else {
    if (value == frameMethodObject(fp)) return true;
    vlInt sender = 0;
    // The sender counts only if it already exists as a context. A base frame's caller is a context
    // kept by its stack page; another frame's caller has one only if it was married. Otherwise
    // sender stays 0, since no object could be equal to it.
    if (isBaseFrame(fp)) {
      sender = stackPageBaseCallerContext(stackPageFor(fp));
    } else if (frameHasContext(frameCallerFP(fp))) {
      sender = frameContext(frameCallerFP(fp));
    }
    if (sender != 0 && value == sender) return true;
  }
  vlInt numArgs = frameNumArgs(fp);
  vlInt depth = stackPointerIndexForFrame(fp);
  // In the active frame both operands are still on the stack, and the searched value would match
  // itself there. With depth 6 and one argument, the loops read temporaries 1 to 3 and then 0,
  // leaving out 4 and 5.
  if (fp == framePointer) depth -= 2;  // the receiver and argument of this primitive
  for (vlInt i = numArgs; i < depth; i++)
    if (frameTemporary(fp, i) == value) return true;
  for (vlInt i = 0; i < numArgs; i++)
    if (frameTemporary(fp, i) == value) return true;
  return frameReceiver(fp) == value;
}

// Tests direct references only, by identity. The class of obj is not counted as a reference, and
// immediates and raw-data formats answer false because they have no pointer fields.
bool pointsTo(vlInt obj, vlInt value) {
  if (isImmediate(obj)) return false;
  vlInt format = formatOf(obj);
  if (format >= FirstCompiledMethodFormat) {
    // The header is fetched through methodHeaderOf because slot 0 does not hold it while the
    // method has machine code.
    if (value == methodHeaderOf(obj)) return true;
    vlInt limit = literalCountOf(obj);
    // The bound is inclusive because slot 0 precedes the literals: 3 literals mean slots 0 to 3.
    // The bytecodes after them are never read as references.
    for (vlInt i = 0; i <= limit; i++)
      if (fetchPointerofObject(i, obj) == value) return true;
    return false;
  }
  if (format > EphemeronFormat) return false;
  vlInt limit = numSlotsOf(obj);
  if (isContext(obj)) {
    // The context may belong to the running frame, so its state is written back before any frame
    // is looked up or read.
    writeBackCurrentFrame();
    if (char* fp = liveFrameOf(obj)) return liveContextPointsTo(obj, fp, value);
    // Slots above the stack pointer of a context without a live frame are not part of its state
    // and must not count. With six fixed fields and a stack pointer of 3, only the first 9 slots
    // are searched, however large the context is.
    vlInt stackLimitSlot = CtxtTempFrameStart + contextStackPointerOf(obj);
    if (stackLimitSlot < limit) limit = stackLimitSlot;
  }
  for (vlInt i = 0; i < limit; i++)
    if (fetchPointerofObject(i, obj) == value) return true;
  return false;
}

}  // namespace

extern "C" {

// ---- Identity --------------------------------------------------------------------------

// A forwarder among the two operands fails with 3, so that the retry replaces
// it by its target and the comparison is between the objects themselves.
void primitiveIdentical(void) {
  vlInt a = operand(1), b = operand(0);
  if (isForwarder(a) || isForwarder(b)) return failWith(PrimErrBadArgument);
  answerBool(a == b);
}

// Unlike primitiveIdentical, this follows forwarders itself, so it has no failure path and needs
// no retry.
void primitiveNotIdentical(void) { answerBool(followed(operand(1)) != followed(operand(0))); }

void primitiveClass(void) {
  vlInt obj = operand(0);
  if (isMirrorForm(0) && isForwarder(obj)) return failWith(PrimErrGenericFailure);
  answer(fetchClassOf(obj));
}

// Hashes are assigned on first request: 0 means none yet, and the new one is stored in the object
// so that later calls answer the same number.
void primitiveIdentityHash(void) {
  vlInt obj = operand(0);
  if (isImmediate(obj) || (isMirrorForm(0) && isForwardedOrFree(obj))) return failWith(PrimErrGenericFailure);
  vlInt hash = rawHashBitsOf(obj);
  if (hash == 0) {
    hash = newObjectHash() & MaxIdentityHash;
    setRawHashBitsOfto(obj, hash);
  }
  answer(integerObjectOf(hash));
}

// A class's hash is also the class index its instances carry, as primitiveNew shows. A class
// without one therefore gets it by entering the class table, not from newObjectHash, and the hash
// is read again afterwards.
void primitiveBehaviorHash(void) {
  vlInt cls = operand(0);
  if (isImmediate(cls)) return failWith(PrimErrBadReceiver);
  vlInt hash = rawHashBitsOf(cls);
  if (hash == 0) {
    if (!objCouldBeClassObj(cls)) return failWith(PrimErrBadReceiver);
    if (vlInt failure = enterIntoClassTable(cls)) return failWith(failure);
    hash = rawHashBitsOf(cls);
  }
  answer(integerObjectOf(hash));
}

void primitiveMaxIdentityHash(void) { answer(integerObjectOf(MaxIdentityHash)); }

void primitiveAsCharacter(void) {
  vlInt value = operand(0);
  // The code names the culprit: in the mirror form the value is an argument, otherwise it is the
  // receiver.
  if (!isIntegerObject(value) || integerValueOf(value) < 0)
    return failWith(isMirrorForm(0) ? PrimErrBadArgument : PrimErrBadReceiver);
  answer(characterObjectOf(integerValueOf(value)));
}

void primitiveImmediateAsInteger(void) {
  vlInt value = operand(0);
  if (isIntegerObject(value)) return answer(value);
  if (isCharacterObject(value)) return answer(integerObjectOf(characterValueOf(value)));
  failWith(PrimErrBadReceiver);
}

void primitiveIsPinned(void) {
  vlInt obj = operand(0);
  if (isImmediate(obj) || isForwardedOrFree(obj)) return failWith(PrimErrBadReceiver);
  answerBool(isPinned(obj));
}

void primitiveObjectPointsTo(void) { answerBool(pointsTo(operand(1), operand(0))); }

// ---- Instantiation --------------------------------------------------------------------

void primitiveNew(void) {
  vlInt cls = operand(0);
  if (!isClassLike(cls)) return failWith(PrimErrBadReceiver);
  vlInt classFormat = formatOfClass(cls);
  if (!isFixedSizePointerFormat(instSpecOfClassFormat(classFormat))) return failWith(PrimErrBadReceiver);
  vlInt classIndex = rawHashBitsOf(cls);
  // A class with hash 0 is not in the class table yet and has no index to give an instance. It is
  // entered first, and any failure to do so is reported as lack of memory.
  if (classIndex == 0) {
    if (!objCouldBeClassObj(cls) || enterIntoClassTable(cls) != 0) return failWith(PrimErrNoMemory);
    classIndex = rawHashBitsOf(cls);
  }
  vlInt fixed = fixedFieldsOfClassFormat(classFormat);
  vlInt obj = allocateSlotsformatclassIndex(static_cast<uvlInt>(fixed), instSpecOfClassFormat(classFormat), classIndex);
  if (obj == 0) return failWith(PrimErrNoMemory);
  for (vlInt i = 0; i < fixed; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
  answer(obj);
}

void primitiveNewWithArg(void) {
  vlInt cls = operand(1);
  // The conversion reports a bad size through primFailCode, so that is tested before size is used,
  // and its code is replaced by PrimErrBadArgument.
  uvlInt size = positive32BitValueOf(operand(0));
  if (primFailCode != 0) return failWith(PrimErrBadArgument);
  if (!isClassLike(cls)) return failWith(PrimErrBadReceiver);
  vlInt obj = instantiateClassindexableSize(cls, size);
  if (obj == 0) {
    // The instantiation's own codes are refined to what the image expects:
    // an indexable class could not get the memory, any other cannot do new:.
    return failWith(isIndexableInstSpec(instSpecOfClassFormat(formatOfClass(cls))) ? PrimErrNoMemory
                                                                                       : PrimErrBadReceiver);
  }
  answer(obj);
}

void primitiveClone(void) {
  vlInt obj = operand(0);
  if (isImmediate(obj)) return answer(obj);
  if (isMirrorForm(0) && isForwardedOrFree(obj)) return failWith(PrimErrNoMemory);
  // A context may have its state in a live frame, so it needs its own way of copying.
  vlInt copy = isContext(obj) ? cloneContext(obj) : clone(obj);
  if (copy == 0) return failWith(PrimErrNoMemory);
  answer(copy);
}

void primitiveNewMethod(void) {
  vlInt cls = operand(2);
  vlInt bytesOop = operand(1);
  vlInt header = operand(0);
  if (!isIntegerObject(bytesOop) || integerValueOf(bytesOop) < 0 || !isIntegerObject(header))
    return failWith(PrimErrBadArgument);
  if (!isClassLike(cls)) return failWith(PrimErrBadReceiver);
  vlInt instSpec = instSpecOfClassFormat(formatOfClass(cls));
  if (instSpec < FirstCompiledMethodFormat) return failWith(PrimErrBadReceiver);
  if (instSpec > FirstCompiledMethodFormat) return failWith(PrimErrNoMemory);
  vlInt classIndex = classTagForClass(cls);
  if (classIndex < 0) return failWith(PrimErrNoMemory);
  vlInt literals = literalCountOfMethodHeader(header);
  // Size in bytes: header word, literals, then bytecodes. The low format bits record the unused
  // bytes of the last word. With 2 literals and 5 bytecode bytes, bytes is 4 + 8 + 5 = 17, slots
  // is 5 and the format is the first method format plus 3.
  uvlInt bytes = 4 + 4 * static_cast<uvlInt>(literals) + static_cast<uvlInt>(integerValueOf(bytesOop));
  uvlInt slots = (bytes + 3) / 4;
  vlInt format = FirstCompiledMethodFormat + static_cast<vlInt>((0u - bytes) & 3);
  // A method too large for new space asks for a collection at the next event check. The allocation
  // below still goes ahead, and the flag test avoids asking twice.
  if (slots > MaxSlotsForNewSpace && !needGCFlag) {
    needGCFlag = 1;
    forceInterruptCheck();
  }
  vlInt obj = allocateSlotsformatclassIndex(slots, format, classIndex);
  if (obj == 0) return failWith(PrimErrNoMemory);
  // Clears the bytecodes and the padding word that rounds an odd slot count up to even: 5 slots
  // clear 24 bytes. This must come before the header and literals are stored, or it would wipe
  // them.
  __builtin_memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize)), 0, 4 * ((slots + 1) & ~1u));
  storePointerUncheckedofObjectwithValue(0, obj, header);
  for (vlInt i = 1; i <= literals; i++) storePointerofObjectwithValue(i, obj, nilObj);
  answer(obj);
}

void primitiveMakePoint(void) {
  vlInt x = operand(1);
  if (!isIntegerObject(x) && !isFloatObject(x)) return failWith(PrimErrGenericFailure);
  vlInt y = operand(0);
  vlInt pointClass = splObj(ClassPoint);
  // The Point class's format word is image data: anything but fixed pointer
  // fields would have x and y stored into bytes or a method header.
  if (!isClassLike(pointClass) || !isFixedSizePointerFormat(instSpecOfClassFormat(formatOfClass(pointClass))) ||
      rawHashBitsOf(pointClass) == 0)
    return failWith(PrimErrGenericFailure);
  vlInt slots = instanceSizeOf(pointClass);
  // x and y are stored into slots 0 and 1 unconditionally, so the object gets at least two slots
  // even if the class declares fewer. Slots beyond them are set to nil below.
  if (slots < 2) slots = 2;
  vlInt point = allocateNewSpaceSlotsformatclassIndex(slots, instSpecOfClassFormat(formatOfClass(pointClass)),
                                                           rawHashBitsOf(pointClass));
  storePointerUncheckedofObjectwithValue(0, point, x);
  storePointerUncheckedofObjectwithValue(1, point, y);
  for (vlInt i = 2; i < slots; i++) storePointerUncheckedofObjectwithValue(i, point, nilObj);
  answer(point);
}

// ---- Class change ----------------------------------------------------------------------

// 160: the argument adopts the receiver (a class) as its class; answers the class.
void primitiveAdoptInstance(void) {
  vlInt cls = operand(1);
  vlInt obj = operand(0);
  if (isImmediate(obj)) return failWith(PrimErrBadArgument);
  // In the mirror form the class is an ordinary argument and could be anything, so it must pass
  // the stricter test as well.
  if (!isClassLike(cls) || (isMirrorForm(1) && !objCouldBeClassObj(cls)))
    return failWith(isMirrorForm(1) ? PrimErrBadArgument : PrimErrBadReceiver);
  if (vlInt failure = changeClassOfto(obj, cls)) return failWith(failure);
  answer(cls);
}

// 115: the receiver takes the class of the argument; answers the receiver.
void primitiveChangeClass(void) {
  // The operand roles are the reverse of primitiveAdoptInstance: here the deeper operand is the
  // object that changes, and the top one only supplies its class.
  vlInt receiver = operand(1);
  vlInt other = operand(0);
  if (isImmediate(receiver) || isImmediate(other)) return failWith(PrimErrGenericFailure);
  vlInt cls = fetchClassOfNonImm(other);
  if (!isClassLike(cls)) return failWith(PrimErrGenericFailure);
  if (vlInt failure = changeClassOfto(receiver, cls)) return failWith(failure);
  answer(receiver);
}

}  // extern "C"
