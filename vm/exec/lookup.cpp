// Method lookup: dictionary search (linear and hashed), the interpreter's
// lookup with doesNotUnderstand: and cannotInterpret:, the machine-code
// lookups, the Message they build and the compile-on-hit policy.
#include "vm/exec/lookup.h"

#include "platform/host/messages.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/method_verdicts.h"
#include "vm/exec/stack_pages.h"

extern "C" {
vlInt methodDictLinearSearchLimit = 8;
vlInt flagInterpretedMethods;
}

vlInt superclassOfClass(vlInt theClass) { return followFieldofObject(SuperclassIndex, theClass); }

bool isClassShaped(vlInt theClass) {
  return isNonImmediate(theClass) && formatOf(theClass) <= EphemeronFormat && numSlotsOf(theClass) > MethodDictionaryIndex;
}

namespace {

// The hash a hashed method dictionary is laid out by.
vlInt selectorHash(vlInt selector) {
  if (isIntegerObject(selector)) return integerValueOf(selector);
  if (isCharacterObject(selector)) return characterValueOf(selector);
  vlInt hash = rawHashBitsOf(selector);
  if (hash == 0) {
    hash = newObjectHash() & static_cast<vlInt>(HashMask);
    setRawHashBitsOfto(selector, hash);
  }
  return hash;
}

// Searches one method dictionary for messageSelector; on success sets
// newMethod and answers true. forceHashed skips the linear scan (the
// doesNotUnderstand: search of mnuMethodOrNilFor).
// Image code can store anything into a class: a superclass slot that holds no
// class ends the chain, and a method dictionary that is no dictionary (its
// selectors, then an Array of as many methods) is taken as nil.
vlInt methodDictionaryOf(vlInt theClass) {
  vlInt dictionary = followFieldofObject(MethodDictionaryIndex, theClass);
  if (isImmediate(dictionary) || formatOf(dictionary) > EphemeronFormat || numSlotsOf(dictionary) < SelectorStart) {
    return nilObj;
  }
  vlInt methods = followFieldofObject(MethodArrayIndex, dictionary);
  if (isImmediate(methods) || formatOf(methods) > EphemeronFormat ||
      numSlotsOf(methods) < numSlotsOf(dictionary) - SelectorStart) {
    return nilObj;
  }
  return dictionary;
}

bool searchMethodDictionary(vlInt dictionary, bool forceHashed) {
  vlInt n = numSlotsOf(dictionary);
  vlInt selector = messageSelector;
  vlInt found = -1;
  if (!forceHashed && static_cast<uvlInt>(n - 3) <= static_cast<uvlInt>(methodDictLinearSearchLimit)) {
    for (vlInt i = SelectorStart; i < n; i++) {
      if (followFieldofObject(i, dictionary) == selector) {
        found = i;
        break;
      }
    }
  } else {
    vlInt mask = n - 3;
    vlInt index = (mask & selectorHash(selector)) + SelectorStart;
    bool wrapped = false;
    for (;;) {
      vlInt key = followFieldofObject(index, dictionary);
      if (key == nilObj) break;
      if (key == selector) {
        found = index;
        break;
      }
      if (++index >= n) {
        if (wrapped) break;
        wrapped = true;
        index = SelectorStart;
      }
    }
  }
  if (found < 0) return false;
  vlInt methods = followFieldofObject(MethodArrayIndex, dictionary);
  newMethod = followFieldofObject(found - SelectorStart, methods);
  return true;
}

// The machine-code lookups: 0 found, 20 or 34 with lkupClass set.
vlInt lookupNoMNUIn(vlInt theClass) {
  vlInt current = theClass;
  SuperclassWalk walk;
  while (current != nilObj && isClassShaped(current) && !walk.revisits(current)) {
    vlInt dictionary = methodDictionaryOf(current);
    if (dictionary == nilObj) {
      lkupClass = superclassOfClass(current);
      return SelectorCannotInterpretCode;
    }
    if (searchMethodDictionary(dictionary, false)) {
      // A method the verifier refuses never enters the cache: the send
      // becomes cannotInterpret: to the receiver, looked up from the start.
      if (isOopCompiledMethod(newMethod) && !methodCanRun(newMethod)) {
        lkupClass = theClass;
        return SelectorCannotInterpretCode;
      }
      addNewMethodToCache(theClass);
      return LookupFound;
    }
    current = superclassOfClass(current);
  }
  lkupClass = theClass;
  return SelectorDoesNotUnderstandCode;
}

vlInt classForTag(vlInt classTag) { return classAtIndex(classTag); }

}  // namespace

// Each lookup (the send's, then a cannotInterpret: from a nil dictionary's
// superclass, then doesNotUnderstand:) walks with a walk of its own. The
// classes that cannotInterpret: lookups start from are walked too: on a
// cycle that holds a nil dictionary they come round again, and that nil
// dictionary then ends the chain instead of wrapping the Message for ever,
// as do all others of this send from then on. The machine-code twin,
// handleMNUInMachineCodeToclassForMessage, follows the same rule, so both
// end a send alike.
extern "C" vlInt lookupMethodInClass(vlInt theClass) {
  SuperclassWalk restarts;
  bool cycleMet = false;
  for (;;) {
    SuperclassWalk walk;
    vlInt current = theClass;
    while (current != nilObj && isClassShaped(current) && !walk.revisits(current)) {
      vlInt dictionary = methodDictionaryOf(current);
      if (dictionary == nilObj) {
        vlInt superclass = superclassOfClass(current);
        if (cycleMet || restarts.revisits(superclass)) {
          cycleMet = true;
          break;
        }
        createActualMessageTo(theClass);
        messageSelector = splObj(SelectorCannotInterpret);
        theClass = current = superclass;
        walk = SuperclassWalk{};
        continue;
      }
      if (searchMethodDictionary(dictionary, false)) {
        if (!isOopCompiledMethod(newMethod) || methodCanRun(newMethod)) return current;
        // A method the verifier refuses: its send becomes cannotInterpret:
        // with the Message, looked up from the same class; a refused
        // cannotInterpret: method makes it doesNotUnderstand:.
        if (messageSelector == splObj(SelectorDoesNotUnderstand))
          vlError("the doesNotUnderstand: method is refused by the VM's method check");
        const bool refusedFallBack = messageSelector == splObj(SelectorCannotInterpret);
        createActualMessageTo(theClass);
        messageSelector = splObj(refusedFallBack ? SelectorDoesNotUnderstand : SelectorCannotInterpret);
        current = theClass;
        walk = SuperclassWalk{};
        continue;
      }
      current = superclassOfClass(current);
    }
    if (messageSelector == splObj(SelectorDoesNotUnderstand)) vlError("Recursive not understood error encountered");
    createActualMessageTo(theClass);
    messageSelector = splObj(SelectorDoesNotUnderstand);
  }
}

extern "C" vlInt lookupOrdinaryNoMNUEtcInClass(vlInt theClass) { return lookupNoMNUIn(theClass); }

extern "C" vlInt lookupMNUInClass(vlInt theClass) { return lookupNoMNUIn(theClass); }

namespace {

// Probe, then the given machine-code lookup: the method, or its error code.
vlInt lookupThroughCache(vlInt selector, vlInt receiver, vlInt (*lookupInClass)(vlInt)) {
  vlInt tag = classTagOf(receiver);
  if (lookupInMethodCacheSelclassTag(selector, tag)) return newMethod;
  messageSelector = selector;
  vlInt error = lookupInClass(classForTag(tag));
  return error ? error : newMethod;
}

}  // namespace

extern "C" vlInt lookupOrdinaryreceiver(vlInt selector, vlInt receiver) {
  return lookupThroughCache(selector, receiver, lookupOrdinaryNoMNUEtcInClass);
}

extern "C" vlInt lookupMNUreceiver(vlInt selector, vlInt receiver) {
  return lookupThroughCache(selector, receiver, lookupMNUInClass);
}

void applyCompileOnHitPolicy(vlInt selector) {
  vlInt m = newMethod;
  vlInt slot0 = fetchPointerofObject(0, m);
  if (!isIntegerObject(slot0)) {
    JexMethod* jm = entryOfSlotZero(slot0);
    if (jm->selector == nilObj) setSelectorOfto(jm, selector);
  } else if (literalCountOfMethodHeader(slot0) <= maxLiteralCountForCompile) {
    if (jexCompilerPresent) jexselector(m, selector);
  } else {
    maybeFlagMethodAsInterpreted(m);
  }
}

extern "C" vlInt findNewMethodInClassTag(vlInt classTag) {
  if (lookupInMethodCacheSelclassTag(messageSelector, classTag)) {
    applyCompileOnHitPolicy(messageSelector);
    return 0;
  }
  findNewMethodAfterCacheMiss(classTag);
  return 0;
}

void findNewMethodAfterCacheMiss(vlInt classTag) {
  bool repaired = false;
  if (isOopForwarded(messageSelector)) {
    messageSelector = handleForwardedSelectorFaultFor(messageSelector);
    repaired = true;
  }
  if (classTag == ForwarderClassIndex) {
    classTag = handleForwardedSendFaultForTag(classTag);
    repaired = true;
  }
  if (repaired && lookupInMethodCacheSelclassTag(messageSelector, classTag)) {
    applyCompileOnHitPolicy(messageSelector);
    return;
  }
  lkupClass = classForTag(classTag);
  lookupMethodInClass(lkupClass);
  addNewMethodToCache(lkupClass);
  compileOnFirstSend(messageSelector);
}

void compileOnFirstSend(vlInt selector) {
  // The test switch: the send that looked the method up compiles it too,
  // under the engine's literal-count rule, but never flags it (only a hit does).
  if (jexCompileOnFirstSend && isOopCompiledMethod(newMethod) && !methodHasMachineCode(newMethod) &&
      literalCountOf(newMethod) <= maxLiteralCountForCompile)
    jexselector(newMethod, selector);
}

extern "C" vlInt mnuMethodOrNilFor(vlInt receiver) {
  vlInt savedSelector = messageSelector;
  messageSelector = splObj(SelectorDoesNotUnderstand);
  vlInt savedNewMethod = newMethod;
  vlInt current = fetchClassOf(receiver);
  vlInt answer = nilObj;
  // The chain and its dictionaries as the lookups read them: what is no
  // class ends it, what is no dictionary counts as nil, a cycle ends it.
  SuperclassWalk walk;
  while (current != nilObj && isClassShaped(current) && !walk.revisits(current)) {
    vlInt dictionary = methodDictionaryOf(current);
    if (dictionary == nilObj) break;
    if (searchMethodDictionary(dictionary, true)) {
      answer = newMethod;
      break;
    }
    current = superclassOfClass(current);
  }
  newMethod = savedNewMethod;
  messageSelector = savedSelector;
  if (answer != nilObj && isOopCompiledMethod(answer) && !methodCanRun(answer)) return nilObj;
  if (answer != nilObj && isOopCompiledMethod(answer) && !methodHasMachineCode(answer) &&
      literalCountOf(answer) <= maxLiteralCountForCompile && jexCompilerPresent) {
    jexselector(answer, splObj(SelectorDoesNotUnderstand));
  }
  return answer;
}

extern "C" vlInt createActualMessageTo(vlInt lookupClass) {
  vlInt n = argumentCount;
  vlInt arguments = allocateSmallNewSpaceSlotsformatclassIndex(n, ArrayFormat, ArrayClassIndex);
  vlInt* sp = reinterpret_cast<vlInt*>(stackPointer);
  for (vlInt i = 0; i < n; i++) storePointerUncheckedofObjectwithValue(i, arguments, sp[n - 1 - i]);
  vlInt message = allocateSmallNewSpaceSlotsformatclassIndex(MessageSlots, NonIndexablePointerFormat, MessageClassIndex);
  storePointerUncheckedofObjectwithValue(MessageSelectorIndex, message, messageSelector);
  storePointerUncheckedofObjectwithValue(MessageArgumentsIndex, message, arguments);
  storePointerUncheckedofObjectwithValue(MessageLookupClassIndex, message, lookupClass);
  sp += n - 1;
  *sp = message;
  stackPointer = reinterpret_cast<char*>(sp);
  argumentCount = 1;
  return message;
}

extern "C" vlInt methodFoundNowForSelectorclassTag(vlInt selector, vlInt classTag) {
  if (const vlInt* entry = probeMethodCache(selector, classTag)) return entry[2];
  if (static_cast<uvlInt>(classTag) > ClassIndexMask || classTablePageFor(classTag) == nilObj) return -1;
  vlInt current = followMaybeForwarded(classAtIndex(classTag));
  // A chain that image code's stores made loop cannot tell.
  for (vlInt guard = 1 << 16; guard > 0; guard--) {
    if (current == nilObj) return 0;
    if (!isClassShaped(current)) return -1;
    vlInt dictionary = followMaybeForwarded(fetchPointerofObject(MethodDictionaryIndex, current));
    if (isImmediate(dictionary) || formatOf(dictionary) > EphemeronFormat || numSlotsOf(dictionary) < SelectorStart)
      return -1;
    vlInt methods = followMaybeForwarded(fetchPointerofObject(MethodArrayIndex, dictionary));
    if (isImmediate(methods) || formatOf(methods) > EphemeronFormat ||
        numSlotsOf(methods) < numSlotsOf(dictionary) - SelectorStart)
      return -1;
    // A selector occurs once in a dictionary: every slot may be read in turn.
    for (vlInt i = SelectorStart, n = numSlotsOf(dictionary); i < n; i++)
      if (followMaybeForwarded(fetchPointerofObject(i, dictionary)) == selector)
        return followMaybeForwarded(fetchPointerofObject(i - SelectorStart, methods));
    current = followMaybeForwarded(fetchPointerofObject(SuperclassIndex, current));
  }
  return -1;
}

extern "C" vlInt methodClassOf(vlInt aMethod) {
  vlInt literalCount = literalCountOf(aMethod);
  vlInt association = followFieldofObject(literalCount, aMethod);
  return followFieldofObject(ValueIndex, association);
}

extern "C" vlInt maybeFlagMethodAsInterpreted(vlInt aMethod) {
  if (!flagInterpretedMethods) return 0;
  vlInt slot0 = fetchPointerofObject(0, aMethod);
  if (isIntegerObject(slot0)) {
    storePointerUncheckedofObjectwithValue(0, aMethod, slot0 | MethodHeaderFlaggedInterpretedBits);
  } else {
    longAtput(slot0 + JexMethodHeaderFieldOffset,
              longAt(slot0 + JexMethodHeaderFieldOffset) | MethodHeaderFlaggedInterpretedBits);
  }
  return 0;
}

extern "C" vlInt methodShouldBeJexed(vlInt aMethod) {
  if (literalCountOf(aMethod) <= maxLiteralCountForCompile) return 1;
  maybeFlagMethodAsInterpreted(aMethod);
  return 0;
}
