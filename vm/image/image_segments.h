// Image segments: exporting the objects reachable only from an array of roots
// into a 32-bit word array (with an array of the outside objects they refer
// to), and turning such a word array back into live objects in place.
//
// Layout of a segment word array: words 0 and 1 the version word (6521 in
// bits 0-23, the heap's byte-order byte in bits 24-31), then the objects in
// heap layout, the copy of the array of roots first and the classes that
// travel with the segment right after it. A pointer slot holds an immediate,
// 8 x the byte offset of its target from word 2, or 0x80000000 + 4 x an index
// into the out-pointer array; a class index is 16 + the class's offset in
// units of 8 bytes, or 16 + 0x200000 + its out-pointer index.
//
// Loading takes the word array as outside input: nothing is changed until
// the whole segment has been checked, so a malformed segment fails with its
// code and leaves the heap, the class table and the word array as they were.
// Every loaded object must fit its class, whether the class travels in the
// segment or lies outside: the kind of format its instance specification
// names, at least its fixed fields, and the layouts the VM reads by index in
// its own classes (Float, Message, Point, Association, Semaphore, lists,
// the scheduler, Process, contexts, closures). Else the object's bytes, or
// the words after it, would be read as fields it does not have.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt ImageSegmentFormatVersion = 6521;
constexpr uvlInt ImageSegmentVersionMask = 0x00FFFFFF;
// Bit 21 of an encoded class index (less 16) or of an out-pointer's hash
// during a store: the object lies outside the segment.
constexpr uvlInt SegmentOutPointerHashBit = 0x200000;
constexpr uvlInt SegmentOutPointerSlotBit = 0x80000000;
constexpr vlInt SegmentClassIndexBias = 16;
// Offsets of copies from word 2 stay below this many bytes.
constexpr uvlInt SegmentMaxDataOffset = 1u << 24;
// A saved-hash entry not yet used: no identity hash takes this value.
constexpr vlInt SegmentUnsavedHash = 0x400000;

extern "C" {

// Stores the objects reachable only through arrayOfRoots into
// segmentWordArray (format 10) and the outside objects they refer to into
// outPointerArray; both are shortened to what they hold. Answers 0 or a
// primitive failure code (4, 9, 15, 17); identity hashes and marks are as
// before whatever the outcome.
vlInt storeImageSegmentIntooutPointersroots(vlInt segmentWordArray, vlInt outPointerArray, vlInt arrayOfRoots);

// Loads the segment in place: the objects become heap objects where the word
// array's body was, the classes among them enter the class table, and the
// word array becomes a forwarder to an Array of all loaded objects. Answers
// 0 with *loadedRoots the loaded copy of the array of roots, or a failure
// code (3, 4, 6, 9, 15) with nothing changed.
vlInt loadImageSegmentFromoutPointers(vlInt segmentWordArray, vlInt outPointerArray, vlInt* loadedRoots);

}  // extern "C"
