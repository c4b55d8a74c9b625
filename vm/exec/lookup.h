// Method lookup: dictionary search, the interpreter's and machine code's
// lookups with their doesNotUnderstand: and cannotInterpret: fall-backs, the
// Message they pass, and the compile-on-hit policy.
#pragma once

#include "vm/vltypes.h"

// Answers of the machine-code lookups.
constexpr vlInt LookupFound = 0;
constexpr vlInt SelectorDoesNotUnderstandCode = 20;  // = special object index of doesNotUnderstand:
constexpr vlInt SelectorCannotInterpretCode = 34;    // = special object index of cannotInterpret:
constexpr vlInt maxLookupNoMNUErrorCode = 34;

extern "C" {

// Dictionaries with at most this many selector slots beyond the first are
// scanned linearly (unsigned comparison); set to 8 at image load.
extern vlInt methodDictLinearSearchLimit;
// From the image header: flag methods that are not compiled as interpreted.
extern vlInt flagInterpretedMethods;

// Interpreter lookup of messageSelector from theClass up; sets newMethod and
// answers the class whose dictionary held it. Never fails: a nil method
// dictionary turns the send into cannotInterpret:, the end of the chain into
// doesNotUnderstand: (both with a Message); a missing doesNotUnderstand: is
// fatal. A cyclic chain ends where the walk comes round again.
vlInt lookupMethodInClass(vlInt theClass);
// Machine-code lookups: 0 found (and cached), 20 not understood (lkupClass =
// the start class), 34 nil method dictionary (lkupClass = its superclass).
vlInt lookupOrdinaryNoMNUEtcInClass(vlInt theClass);
vlInt lookupMNUInClass(vlInt theClass);
// Probe, then lookup: the method, or the error code 20 or 34.
vlInt lookupOrdinaryreceiver(vlInt selector, vlInt receiver);
vlInt lookupMNUreceiver(vlInt selector, vlInt receiver);
// Probe, forwarder repair, lookup and cache fill for messageSelector.
vlInt findNewMethodInClassTag(vlInt classTag);
// The doesNotUnderstand: method for the receiver's class, compiled when
// eligible, or nil.
vlInt mnuMethodOrNilFor(vlInt receiver);
// Replaces the argumentCount arguments on the stack by one Message
// (selector, arguments Array, lookup class); argumentCount becomes 1.
vlInt createActualMessageTo(vlInt lookupClass);
// For the checks of linked sends: what a send of selector to an instance of
// class tag (1 SmallInteger, 2 Character, else a class index) finds now, read
// without changing anything (no forwarder repaired, no hash given, no cache
// entry made). A method-cache entry for the pair answers first: the cache and
// the links are flushed together, so between a method dictionary's change and
// its flush both still name the method they had. Answers the method; 0 when
// the selector is not understood; -1 when the class chain cannot tell (no
// class under the tag, a nil method dictionary, a superclass that is no class).
vlInt methodFoundNowForSelectorclassTag(vlInt selector, vlInt classTag);
// The value of the method's last literal (its class association).
vlInt methodClassOf(vlInt aMethod);
vlInt maybeFlagMethodAsInterpreted(vlInt aMethod);
vlInt methodShouldBeJexed(vlInt aMethod);

}  // extern "C"

// The superclass of a class, a forwarder in its slot repaired.
vlInt superclassOfClass(vlInt theClass);
// An object a chain walk may take as a class: a pointer object with a
// superclass and a method dictionary slot. Image code can store anything
// into a superclass slot; whatever is no class ends the chain.
bool isClassShaped(vlInt theClass);

// A walk up a superclass chain that stops at a cycle: become: or
// instVarAt:put: can make a class its own ancestor, and no walk in C may
// then run for ever (no event check reaches it). Brent's method: the class
// met at each power-of-two step is kept; meeting it again means the walk has
// gone once round the cycle and every class on it has been seen, so the
// chain ends there as at a nil superclass. One compare and a count a step.
struct SuperclassWalk {
  vlInt kept = 0;
  uvlInt steps = 0, span = 1;
  // True when theClass was met before: the walk must stop before it.
  bool revisits(vlInt theClass) {
    if (theClass == kept) return true;
    if (++steps == span) {
      kept = theClass;
      span <<= 1;
      steps = 0;
    }
    return false;
  }
};
// The compile-on-hit policy applied after a cache hit for selector.
void applyCompileOnHitPolicy(vlInt selector);
// After a lookup that found newMethod for selector: compiles it when the
// image asks for every method to be compiled on its first send.
void compileOnFirstSend(vlInt selector);
// findNewMethodInClassTag after its probe missed: forwarder repair (and a
// second probe when it repaired anything), else lookup and cache fill.
void findNewMethodAfterCacheMiss(vlInt classTag);
