// Diagnostic printers of the execution state: activation names, frames slot
// by slot, contexts and call stacks, processes and the stack pages. They
// write to standard output and report what they cannot follow in words,
// never stopping the program.
#pragma once

#include "vm/vltypes.h"

struct StackPage;

extern "C" {

// ---- Activation names (no newline) ------------------------------------------------------
void printActivationNameForreceiverisBlockfirstTemporary(vlInt aMethod, vlInt anObject, vlInt isBlock, vlInt firstTemp);
void printActivationNameForSelectorstartClass(vlInt aSelector, vlInt startClass);

// ---- Frames ----------------------------------------------------------------------------
void printFrameThingat(const char* name, char* address);
void printFrameThingatextra(const char* name, char* address, vlInt extraValue);
void printFrameThingandFrameat(const char* text, char* fp, char* address);
void printFrameOopat(const char* name, char* address);
void printFrameOopindexat(const char* name, vlInt index, char* address);
void printFrameFlagsForFP(char* fp);
void shortPrintFrame(char* fp);
void printFrameWithSP(char* fp, char* sp);
void printFrame(char* fp);
void printExternalHeadFrame(void);
void printFrameAndCallersSPshort(char* fp, char* sp, vlInt printShort);
void printFramesInPage(StackPage* page);
void shortPrintFramesInPage(StackPage* page);
void printFramesOnStackPageListInUse(void);
void shortPrintFramesOnStackPageListInUse(void);
void shortPrintFrameAndCallers(char* fp);
void shortPrintFrameAndNCallers(char* fp, vlInt n);

// ---- Contexts and call stacks -------------------------------------------------------------
void shortPrintContext(vlInt aContext);
void printContext(vlInt aContext);
void printContextCallStackOf(vlInt aContext);
void printCallStackOf(vlInt aContextOrProcessOrFrame);
void printCallStackFP(char* fp);
void printCallStack(void);
void printStackCallStackOf(vlInt aContextOrProcess);
void printActivationsOf(vlInt aMethodObj);
void printContextReferencesTo(vlInt anOop);
void printStackReferencesTo(vlInt anOop);

// ---- Processes -------------------------------------------------------------------------------
void printProcessStack(vlInt aProcess);
void printProcsOnList(vlInt procList);
void printAllStacks(void);

// ---- Stack pages -----------------------------------------------------------------------------
void printStackPageuseCount(StackPage* page, vlInt n);
void printStackPages(void);
void printStackPagesInUse(void);
void printStackPageList(void);
void printStackPageListInUse(void);

}  // extern "C"

// A frame pointer the printers may follow: 4-aligned and in the stack zone.
bool isPrintableFramePointer(const char* fp);
// The frame's method object (the home method for a machine-code block).
vlInt frameMethodObjectForPrinting(const char* fp);
