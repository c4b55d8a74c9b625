// Class table maintenance: entering a class (giving it its index, which is
// also its identity hash), storing entries and the plausibility test for a
// class. Reading the table is inline in vm/memory/object_format.h.
//
// Invariant: a non-nil entry i holds a class whose identity hash is i.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Gives the class the next free index, searching from classTableIndex and
// adding pages as needed. Answers 0, 9 (no memory for a page) or 15 (full);
// on failure the class keeps hash 0.
vlInt enterIntoClassTable(vlInt cls);
// The class's index, entering it first when its hash is 0; -2 when it does
// not look like a class, -9 or -15 when it cannot be entered.
vlInt classTagForClass(vlInt cls);
// Stores the entry (write barrier on the page); aborts when the page is missing.
vlInt classAtIndexput(vlInt index, vlInt cls);
// The page and the entry exist and the entry's hash is the index.
bool isValidClassTag(vlInt index);
// After a become has forwarded its objects and before the class table and the
// classes' fields are followed (the post-become fix-ups): whether what a send
// to an instance of class index finds may have changed. That is so when the
// index is no valid class tag, or when its entry or a class on the entry's
// superclass chain is a forwarder: every lookup goes through them.
bool classTagChangedByBecome(vlInt index);
bool objCouldBeClassObj(vlInt obj);
bool addressCouldBeClassObj(vlInt address);

}  // extern "C"
