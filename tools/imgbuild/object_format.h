// The heap's object format as image files store it: header bits, formats,
// reserved class indices, special-object slots and the image header. Both the
// builder and the image reader use these; neither uses the VM's code.
#pragma once

#include <cstdint>

namespace imgbuild::fmt {

// ---- Object pointers ----------------------------------------------------------
constexpr uint32_t smallIntegerOop(int32_t v) { return (static_cast<uint32_t>(v) << 1) | 1u; }
constexpr int32_t smallIntegerValue(uint32_t oop) { return static_cast<int32_t>(oop) >> 1; }
constexpr uint32_t characterOop(uint32_t code) { return (code << 2) | 2u; }
constexpr uint32_t characterValue(uint32_t oop) { return oop >> 2; }
constexpr bool isSmallInteger(uint32_t oop) { return (oop & 1u) != 0; }
constexpr bool isCharacter(uint32_t oop) { return (oop & 3u) == 2u; }
constexpr bool isImmediate(uint32_t oop) { return (oop & 3u) != 0; }
constexpr int32_t kMinSmallInteger = -(1 << 30);
constexpr int32_t kMaxSmallInteger = (1 << 30) - 1;
constexpr uint32_t kMaxCharacterCode = (1u << 30) - 1;

// ---- Object header: two 32-bit words, little-endian ---------------------------
// word 0: class index (22 bits), bit 22 unused, bit 23 immutable, format in
//         bits 24-28, remembered 29, pinned 30, grey 31.
// word 1: identity hash (22 bits), bit 22 unused, bit 23 marked, slot count
//         in bits 24-31 (255: the count is in the overflow word before the header).
constexpr uint32_t kClassIndexMask = 0x3FFFFF;
constexpr uint32_t kUnusedBit = 1u << 22;
constexpr uint32_t kImmutableBit = 1u << 23;
constexpr int kFormatShift = 24;
constexpr uint32_t kFormatMask = 0x1F;
constexpr uint32_t kRememberedBit = 1u << 29;
constexpr uint32_t kPinnedBit = 1u << 30;
constexpr uint32_t kGreyBit = 1u << 31;
constexpr uint32_t kHashMask = 0x3FFFFF;
constexpr uint32_t kMarkedBit = 1u << 23;
constexpr int kSlotCountShift = 24;
constexpr uint32_t kOverflowSlots = 255;
constexpr uint32_t kOverflowMarker = 0xFF000000;  // high word of an overflow word

constexpr uint32_t headerWord0(uint32_t classIndex, uint32_t format) {
  return (classIndex & kClassIndexMask) | ((format & kFormatMask) << kFormatShift);
}
constexpr uint32_t headerWord1(uint32_t hash, uint32_t numSlots) {
  return (hash & kHashMask) | ((numSlots < kOverflowSlots ? numSlots : kOverflowSlots) << kSlotCountShift);
}
constexpr uint32_t classIndexOf(uint32_t word0) { return word0 & kClassIndexMask; }
constexpr uint32_t formatOf(uint32_t word0) { return (word0 >> kFormatShift) & kFormatMask; }
constexpr uint32_t hashOf(uint32_t word1) { return word1 & kHashMask; }
constexpr uint32_t slotByteOf(uint32_t word1) { return word1 >> kSlotCountShift; }

// Bytes an object occupies: header, body of at least two and an even number of
// slots, plus the overflow word for 255 slots or more.
constexpr uint32_t bodySlots(uint32_t numSlots) { return numSlots < 2 ? 2 : (numSlots + 1) & ~1u; }
constexpr uint32_t bytesInObject(uint32_t numSlots) {
  return 8 + 4 * bodySlots(numSlots) + (numSlots >= kOverflowSlots ? 8 : 0);
}

// ---- Formats ------------------------------------------------------------------
enum Format : uint32_t {
  kZeroSized = 0,
  kFixedPointers = 1,
  kIndexablePointers = 2,
  kFixedAndIndexable = 3,
  kWeak = 4,
  kEphemeron = 5,
  kForwarded = 7,      // also the instSpec of immediate classes
  kImmediateInstSpec = 7,
  kSixtyFourBit = 9,
  kThirtyTwoBit = 10,  // 11: one unused trailing element (never on 32-bit words)
  kSixteenBit = 12,    // 12-15: low two bits count unused trailing elements
  kBytes = 16,         // 16-23: low three bits count unused trailing bytes
  kCompiledMethod = 24 // 24-31: likewise
};
constexpr bool isPointerFormat(uint32_t f) { return f <= kEphemeron; }
constexpr bool isByteFormat(uint32_t f) { return f >= kBytes; }
constexpr bool isCompiledMethodFormat(uint32_t f) { return f >= kCompiledMethod; }

// ---- Class indices ------------------------------------------------------------
enum ClassIndex : uint32_t {
  kFreeChunkClassIndex = 0,
  kSmallIntegerClassIndex = 1,
  kCharacterClassIndex = 2,
  kSmallIntegerAltClassIndex = 3,  // the second SmallInteger tag
  kBridgeClassIndex = 3,
  kForwarderClassIndex = 8,
  kClassTablePageClassIndex = 16,
  kWordObjectClassIndex = 18,      // hidden 32-bit word objects (free lists, remembered set)
  kLastHiddenClassIndex = 31,
  kLargeNegativeIntegerClassIndex = 32,
  kLargePositiveIntegerClassIndex = 33,
  kFloatClassIndex = 34,
  kMessageClassIndex = 35,
  kContextClassIndex = 36,
  kBlockClosureClassIndex = 37,
  kFullBlockClosureClassIndex = 38,
  kArrayClassIndex = 51,
  kByteStringClassIndex = 52,
  kMachineCodeClassIndex = 53,     // the JIT's method records; never a class
};
constexpr uint32_t kClassTablePageSize = 1024;
constexpr uint32_t kClassTableRootSlots = 4104;  // 4096 pages, 3 object stacks, remembered set, spare
constexpr uint32_t kClassTableMaxPages = 4096;
constexpr uint32_t kNumFreeLists = 32;
constexpr uint32_t kFreeTreeMinBytes = 256;

// Class objects: superclass, method dictionary, format word, ...
constexpr int kSuperclassSlot = 0;
constexpr int kMethodDictSlot = 1;
constexpr int kClassFormatSlot = 2;
constexpr uint32_t classFormat(uint32_t instSpec, uint32_t fixedFields) {
  return (instSpec << 16) | (fixedFields & 0xFFFF);
}
constexpr uint32_t instSpecOfClassFormat(uint32_t v) { return (v >> 16) & 0x1F; }
constexpr uint32_t fixedFieldsOfClassFormat(uint32_t v) { return v & 0xFFFF; }

// Method dictionaries: slot 0 tally, slot 1 the methods Array, slots 2.. selectors.
constexpr int kMethodDictArraySlot = 1;
constexpr int kMethodDictFirstSelectorSlot = 2;
constexpr uint32_t kMethodDictLinearSearchLimit = 8;

// ---- Method headers -------------------------------------------------------------
// The header is a SmallInteger; fields are bits of its value.
constexpr uint32_t kMaxLiterals = 0x7FFF;
constexpr uint32_t kMaxTemps = 63;
constexpr uint32_t kMaxArgs = 15;
constexpr uint32_t methodHeader(bool alternate, uint32_t numArgs, uint32_t numTemps,
                                bool largeFrame, bool hasPrimitive, uint32_t numLiterals) {
  uint32_t value = (numLiterals & kMaxLiterals) | (hasPrimitive ? 1u << 16 : 0) |
                   (largeFrame ? 1u << 17 : 0) | ((numTemps & 63) << 18) | ((numArgs & 15) << 24);
  return (value << 1) | 1u | (alternate ? 0x80000000u : 0);
}
constexpr uint32_t headerValue(uint32_t headerOop) { return headerOop >> 1; }
constexpr uint32_t headerNumLiterals(uint32_t h) { return headerValue(h) & kMaxLiterals; }
constexpr bool headerHasPrimitive(uint32_t h) { return (headerValue(h) >> 16) & 1; }
constexpr bool headerLargeFrame(uint32_t h) { return (headerValue(h) >> 17) & 1; }
constexpr uint32_t headerNumTemps(uint32_t h) { return (headerValue(h) >> 18) & 63; }
constexpr uint32_t headerNumArgs(uint32_t h) { return (headerValue(h) >> 24) & 15; }
constexpr bool headerIsAlternate(uint32_t h) { return (h & 0x80000000u) != 0; }
constexpr uint8_t kPrimaryCallPrimitive = 139;
constexpr uint8_t kAlternateCallPrimitive = 248;

// ---- Contexts, closures, processes ------------------------------------------------
constexpr uint32_t kSmallContextSlots = 22;
constexpr uint32_t kLargeContextSlots = 62;
enum ContextSlot { kCtxSender, kCtxPc, kCtxStackp, kCtxMethod, kCtxClosure, kCtxReceiver, kCtxFirstTemp };
enum ProcessSlot { kProcNextLink, kProcSuspendedContext, kProcPriority, kProcMyList };
enum SchedulerSlot { kSchedRunQueues, kSchedActiveProcess };
enum SemaphoreSlot { kListFirstLink, kListLastLink, kSemExcessSignals };
constexpr int kAssociationValueSlot = 1;

// ---- Special objects array --------------------------------------------------------
enum SpecialObject {
  kSpNil = 0, kSpFalse = 1, kSpTrue = 2, kSpSchedulerAssociation = 3,
  kSpClassBitmap = 4, kSpClassSmallInteger = 5, kSpClassByteString = 6, kSpClassArray = 7,
  kSpSmalltalk = 8, kSpClassFloat = 9, kSpClassMethodContext = 10, kSpClassPoint = 12,
  kSpClassLargePositiveInteger = 13, kSpDisplay = 14, kSpClassMessage = 15,
  kSpClassCompiledMethod = 16, kSpLowSpaceSemaphore = 17, kSpClassSemaphore = 18,
  kSpClassCharacter = 19, kSpSelectorDoesNotUnderstand = 20, kSpSelectorCannotReturn = 21,
  kSpProcessSignalingLowSpace = 22, kSpSpecialSelectors = 23, kSpCharacterTable = 24,
  kSpSelectorMustBeBoolean = 25, kSpClassByteArray = 26, kSpClassProcess = 27,
  kSpTimerSemaphore = 29, kSpInterruptSemaphore = 30,
  kSpSelectorCannotInterpret = 34, kSpClassBlockClosure = 36, kSpExternalObjects = 38,
  kSpClassMutex = 39, kSpFinalizationSemaphore = 41, kSpClassLargeNegativeInteger = 42,
  kSpClassExternalAddress = 43, kSpClassExternalStructure = 44, kSpClassExternalData = 45,
  kSpClassExternalFunction = 46, kSpClassExternalLibrary = 47,
  kSpSelectorAboutToReturn = 48, kSpSelectorRunWithIn = 49, kSpClassWeakFinalizer = 50,
  kSpPrimErrTable = 51, kSpClassQuorl = 52, kSpSelectorInvokeCallback = 53,
  kSpClassUnsafeQuorl = 54, kSpSelectorUnknownBytecode = 57,
  kSpecialObjectsCount = 60
};
constexpr int kNumSpecialSelectors = 32;

// ---- Image file -------------------------------------------------------------------
constexpr uint32_t kImageFormatVersion = 6521;
constexpr uint32_t kImageFormatSwapped = 0x79190000;
constexpr uint32_t kImageHeaderSize = 64;
constexpr uint32_t kImagePrefixSize = 512;
constexpr uint32_t kBridgeBytes = 16;
constexpr uint32_t kBridgeWord0 = 0x4A000003;     // class index 3, format 10, pinned
constexpr uint32_t kBridgeLastWord1 = 0x00800000; // marked, no slots
constexpr uint32_t kBridgeGapWord1 = 0xFF800000;  // marked, overflow slot count
// Header flag bits.
constexpr uint32_t kFlagFullScreen = 1u << 0;
constexpr uint32_t kFlagFloatsInPlatformOrder = 1u << 1;
constexpr uint32_t kFlagFlagInterpretedMethods = 1u << 3;
constexpr uint32_t kFlagPreemptionDoesNotYield = 1u << 4;
constexpr uint32_t kFlagNewFinalization = 1u << 6;
constexpr uint32_t kFlagCompileOnFirstSend = 1u << 5;  // the VM compiles every method on its first send
constexpr uint32_t kFlagInterpreted = 1u << 2;         // the VM compiles nothing: the interpreter runs every method

// The identity-hash generator: the VM draws hashes the same way, so hashes the
// builder assigns look like any others.
inline uint32_t nextHash(uint32_t& state) {
  for (;;) {
    state *= 16807u;
    uint32_t trial = (state >> 4) + state;
    if ((trial & kHashMask) != 0) return trial & kHashMask;
  }
}

}  // namespace imgbuild::fmt
