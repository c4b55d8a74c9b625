// Diagnostic printers of objects, classes, methods and the method cache, and
// searches of the heap, for warnings, the heap checks, the crash report and a
// native debugger. They write to standard output, only read the heap, and
// never stop the program: what is not an object is described, not followed.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Debugger switches of warning(): a pid in the text, or vlError instead.
extern vlInt warnpid;
extern vlInt erroronwarn;

// ---- Printing primitives --------------------------------------------------------------
void print(const char* s);
void printNum(vlInt n);
void printHex(vlInt n);    // "0x%lx" right-aligned in 10 characters
void printHexnp(vlInt n);  // "0x%lx"
void printChar(vlInt c);
void printStringOf(vlInt oop);
void printNameOfClasscount(vlInt classOop, vlInt count);
const char* nameOfClass(vlInt classOop);
vlInt lengthOfNameOfClass(vlInt classOop);
double dbgFloatValueOf(vlInt oop);
void whereIs(vlInt address);
void warning(const char* s);

// ---- Object printers -------------------------------------------------------------------
void printOopShort(vlInt oop);
void shortPrintOop(vlInt oop);
void printOop(vlInt oop);
void longPrintOop(vlInt oop);
void printObjectsFromto(vlInt startAddress, vlInt endAddress);
void shortPrintObjectsFromto(vlInt startAddress, vlInt endAddress);

// ---- Methods, dictionaries and the method cache -----------------------------------------
vlInt maybeSelectorOfMethod(vlInt methodObj);
vlInt safeMethodClassOf(vlInt methodObj);
vlInt findSelectorOfMethod(vlInt methodArg);
vlInt findClassContainingMethodstartingAt(vlInt methodObj, vlInt classObj);
void printMethodDictionaryOf(vlInt behavior);
void printMethodDictionary(vlInt dictionary);
void printMethodCacheFor(vlInt thing);
void printMethodCache(void);
void printJexMethod(void* jexMethod);
void primitiveMethodPCData(void);

// ---- Searches of the heap ----------------------------------------------------------------
void printInstancesOf(vlInt aClassOop);
void printInstancesWithClassIndex(vlInt classIndex);
void longPrintInstancesOf(vlInt aClassOop);
void longPrintInstancesWithClassIndex(vlInt classIndex);
void printObjectsWithHash(vlInt hash);
void printForwarders(void);
void findString(const char* text);
void findStringBeginningWith(const char* text);
void printReferencesTo(vlInt anOop);
void longPrintReferencesTo(vlInt anOop);
void printMethodReferencesTo(vlInt anOop);
void printLikelyImplementorsOfSelector(vlInt selector);

}  // extern "C"

// Every object (free chunks and forwarders included, bridges not) of past
// space, eden and old space, in that order.
void forEachObjectInHeap(void (*visit)(vlInt obj, void* data), void* data);
