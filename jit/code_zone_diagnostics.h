// The code zone's read-only views for the leak checker, the collectors and a
// debugger (code_zone_diagnostics.cpp); the ones the engine calls are also
// in jexit.h. Everything here has C linkage so that a debugger finds it by
// name, and prints on standard output.
#pragma once

#include "jit/jexit.h"

extern "C" {

// The debugging hook: a method whose compilation is reported. (The function
// the compile under way calls with its finished entry is its state's
// postCompileHook, set through setPostCompileHook.)
extern vlInt breakMethod;

// 1 when no reference machine code holds is stale (prints nothing).
vlInt allMachineCodeObjectReferencesValid(void);
// 0, or the code of the first thing wrong with an entry's header.
vlInt jexMethodDoesntLookKosher(JexMethod* entry);
// 1 when the reference the map annotation marks at mcpc is a leak (printed).
vlInt checkIfValidOopRefpcjexMethod(vlInt annotation, uvlIntptr_t mcpc, JexMethod* entry);

void printJexMethodFor(uvlIntptr_t address);
void printPCMapPairsFor(JexMethod* entry);
void printTrampolineTable(void);
void printJexMethods(void);
void printJexMethodsOfType(vlInt type);
void printJexMethodsWithMethod(vlInt method);
void printJexMethodsWithPrimitive(vlInt primitive);
void printJexMethodsWithSelector(vlInt selector);
void printJexYoungReferrers(void);
void printOpenPICList(void);
vlInt setBreakMethod(vlInt method);
vlInt recordPrimTraceFunc(void);

}  // extern "C"
