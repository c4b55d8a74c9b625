// Send linking and polymorphic inline caches: linking a send site to its
// target, the closed PICs that a miss of a linked send grows (up to
// MaxCPICCases cases), the open PICs that probe the method cache, the MNU
// PICs of sends that are not understood, and the two miss handlers machine
// code calls.
//
// A closed PIC, from its entry's start (E0 = firstCPICCaseOffset):
//   missOffset-7  xor ecx,ecx             the MNU abort: ECX = 0 selects the
//   missOffset-5  call picAbort[n]        doesNotUnderstand: path; a case
//                                         jumping to the call keeps its tag
//   jmEntryOffset the receiver's inline-cache tag into EAX (19 bytes)
//                 cmp eax,ecx; jne short  to the newest case slot (or miss)
//   E0-10         mov ebx,operand0; jmp target0
//   slot k (1-5), ending at E0+16k: mov ebx,operand; cmp eax,tag; je target
//   E0+80         mov ecx,pic; jmp picMiss[n]
// Case i (i >= 1) occupies slot 6-i, so control falls from the newest case
// through the older ones to the miss code.
#include "jit/send_linking.h"

#include <cstring>

#include "jit/abstract_instructions.h"
#include "jit/call_sites.h"
#include "jit/closed_pic_layout.h"
#include "vm/layout/code_words.h"
#include "vm/layout/send_site.h"
#include "jit/code_zone.h"
#include "jit/compilation_state.h"
#include "jit/engine_services.h"
#include "jit/runtime_routines.h"
#include "platform/host/messages.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/method_header.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/immediate_tags.h"

namespace {


uint8_t* at(const JexMethod* entry, vlInt offset) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uvlIntptr_t>(entry) + static_cast<uvlIntptr_t>(offset));
}
uvlIntptr_t addressOf(const JexMethod* entry, vlInt offset) { return reinterpret_cast<uvlIntptr_t>(at(entry, offset)); }

void putWord(uint8_t* where, uvlInt value) { codeWordAtput(reinterpret_cast<uvlIntptr_t>(where), value); }
uvlInt wordAt(const uint8_t* where) { return codeWordAt(reinterpret_cast<uvlIntptr_t>(where)); }
// The rel32 of the jump or call whose displacement ends at offset end.
void aimAt(JexMethod* entry, vlInt end, uvlIntptr_t target) {
  if (target < minValidCallAddress) vlError("linking callsite to invalid address");
  putWord(at(entry, end - 4), static_cast<uvlInt>(target - addressOf(entry, end)));
}

vlInt argsIndex(vlInt numArgs) { return numArgs < 3 ? numArgs : 3; }

bool isYoungOop(vlInt oop) { return isYoung(oop); }

// How a case reaches its target: a method with machine code is entered
// unchecked; one without runs through the interpret abort with the method in
// EBX; a doesNotUnderstand case goes to the MNU abort with the
// doesNotUnderstand: method (or 0) in EBX.
struct PICCase {
  vlInt tag;
  vlInt operand;
  vlInt targetOffset;     // from the PIC, when target is 0
  uvlIntptr_t target;
};

PICCase caseFor(vlInt tag, vlInt method, bool isMNU) {
  if (isMNU) return {tag, method != 0 && !isYoungOop(method) ? method : 0, mnuAbortOffset(), 0};
  if (methodHasMachineCode(method)) {
    JexMethod* jm = entryOfSlotZero(rawHeaderOf(method));
    return {tag, 0, 0, addressOf(jm, jmNoCheckEntryOffset)};
  }
  return {tag, method, interpretAbortOffset(), 0};
}

uvlIntptr_t caseTarget(const JexMethod* pic, const PICCase& c) {
  return c.target != 0 ? c.target : addressOf(pic, c.targetOffset);
}

void setShortJumpToSlot(JexMethod* pic, vlInt slotStart) {
  *at(pic, caseZeroShortJumpByte()) = static_cast<uint8_t>(slotStart - caseZeroShortJumpBase());
}

void writeCaseInSlot(JexMethod* pic, vlInt k, const PICCase& c) {
  vlInt end = slotEnd(k);
  putWord(at(pic, end + CPICSlotOperandOffset), static_cast<uvlInt>(c.operand));
  putWord(at(pic, end + CPICSlotTagOffset), static_cast<uvlInt>(c.tag));
  aimAt(pic, end, caseTarget(pic, c));
}

// Lays out a closed PIC with its case 0 in fresh zone space.
JexMethod* makeClosedPIC(vlInt selector, vlInt numArgs, const PICCase& case0) {
  vlInt size = closedPICBytes();
  JexMethod* pic = allocateMethodZoneEntry(size);
  if (pic == nullptr) {
    callForJexCompiledCodeCompaction();
    return nullptr;
  }
  memset(pic, 0, sizeof(JexMethod));
  uint8_t* code = at(pic, JexMethodSize);
  memset(code, 0x90, static_cast<size_t>(size - JexMethodSize));
  uint8_t* p = at(pic, mnuAbortOffset());
  *p++ = 0x31; *p++ = 0xC9;                                     // xor ecx,ecx
  *p = 0xE8;                                                    // call picAbort[n]
  aimAt(pic, missOffset, picAbortTrampolines[argsIndex(numArgs)]);
  static const uint8_t tagCode[TagCodeSize] = {
      0x89, 0xD0,                    // mov eax,edx
      0x83, 0xE0, 0x03,              // and eax,3
      0x75, 0x09,                    // jnz immediate
      0x8B, 0x02,                    // mov eax,[edx]
      0x25, 0xFF, 0xFF, 0x3F, 0x00,  // and eax,ClassIndexMask
      0xEB, 0x03,                    // jmp done
      0x83, 0xE0, 0x01};             // immediate: and eax,1
  static_assert(ClassIndexMask == 0x3FFFFF, "the PIC's tag code masks the class index");
  memcpy(at(pic, jmEntryOffset), tagCode, sizeof tagCode);
  p = at(pic, jmEntryOffset + TagCodeSize);
  *p++ = 0x39; *p++ = 0xC8;                                     // cmp eax,ecx
  *p++ = 0x75; *p++ = 0;                                        // jne short (set below)
  *p = 0xBB;                                                    // mov ebx,operand0
  putWord(p + 1, static_cast<uvlInt>(case0.operand));
  p[5] = 0xE9;                                                  // jmp target0
  aimAt(pic, firstCaseOffset(), caseTarget(pic, case0));
  for (vlInt k = 1; k <= 5; k++) {
    uint8_t* s = at(pic, slotEnd(k) - CPICCaseSize);
    s[0] = 0xBB;
    s[5] = 0x3D;                                                // cmp eax,imm32
    s[10] = 0x0F; s[11] = 0x84;                                 // je rel32
    putWord(s + 12, static_cast<uvlInt>(addressOf(pic, endOfCodeOffset()) - addressOf(pic, slotEnd(k))));
  }
  p = at(pic, slotEnd(5));
  *p = 0xB9;                                                    // mov ecx,pic
  putWord(p + 1, static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(pic)));
  p[5] = 0xE9;                                                  // jmp picMiss[n]
  aimAt(pic, endOfCodeOffset(), picMissTrampolines[argsIndex(numArgs)]);
  setShortJumpToSlot(pic, slotEnd(5));
  pic->numArgs = static_cast<uint8_t>(numArgs);
  jexEntryTypeput(pic, EntryClosedPIC);
  jexUsageCountput(pic, 3);
  jexClosedPICCaseCountput(pic, 1);
  pic->entrySize = static_cast<uint16_t>(size);
  pic->selector = selector;
  return pic;
}

void addCase(JexMethod* pic, const PICCase& c, bool isMNU) {
  vlInt n = closedPICCaseCount(pic);
  vlInt k = MaxCPICCases - n;
  writeCaseInSlot(pic, k, c);
  setShortJumpToSlot(pic, slotEnd(k) - CPICCaseSize);
  if (isMNU) jexPICHasMNUCaseput(pic, true);
  jexClosedPICCaseCountput(pic, static_cast<unsigned>(n + 1));
}

// What a lookup for a PIC case found: a method to run, a doesNotUnderstand:
// case, or nothing a PIC can hold.
struct Found {
  vlInt method;  // 0: no PIC
  bool isMNU;
};

Found lookUpForPIC(vlInt selector, vlInt receiver) {
  vlInt answer = lookupOrdinaryreceiver(selector, receiver);
  if (static_cast<uvlInt>(answer) > 34) {
    if (!isOopCompiledMethod(answer)) return {0, false};
    if (!methodHasMachineCode(answer) && methodShouldBeJexed(answer)) jexselector(answer, selector);
    return {answer, false};
  }
  if (answer == 20) {
    vlInt mnu = lookupMNUreceiver(splObj(SelectorDoesNotUnderstand), receiver);
    if (static_cast<uvlInt>(mnu) > 34 && isOopCompiledMethod(mnu)) {
      if (!methodHasMachineCode(mnu) && methodShouldBeJexed(mnu)) jexselector(mnu, splObj(SelectorDoesNotUnderstand));
      return {mnu, true};
    }
  }
  return {0, false};
}

JexMethod* findOrMakeOpenPIC(vlInt selector, vlInt numArgs) {
  JexMethod* pic = openPICWithSelector(selector);
  return pic != nullptr ? pic : jexOpenPICSelectornumArgs(selector, numArgs);
}

void linkSiteToOpenPIC(uvlIntptr_t site, JexMethod* open) {
  rewriteInlineCacheAttagtarget(site, open->selector, addressOf(open, jmEntryOffset));
}

[[noreturn]] void toOpenPICOrMiss(uvlIntptr_t site, vlInt selector, vlInt numArgs, vlInt receiver,
                                  JexMethod* fallback) {
  JexMethod* open = findOrMakeOpenPIC(selector, numArgs);
  if (open == nullptr) jeSendFromInLineCacheMiss(fallback);
  linkSiteToOpenPIC(site, open);
  executeJexMethodfromLinkedSendWithReceiver(open, receiver);
}

// ---- Open PICs ----

void genOpenPICProbe(vlInt selector, vlInt shift, AbstractInstruction** hitJump, AbstractInstruction** missJump) {
  const vlInt cache = static_cast<vlInt>(methodCacheAddress());
  MoveRR(SendNumArgsReg, ClassReg);
  LogicalShiftLeftCqR(2, ClassReg);
  XorCwR(selector, ClassReg);
  if (shift < 2) LogicalShiftLeftCqR(2 - shift, ClassReg);
  AndCqR(0x3FF0, ClassReg);
  MoveMwrR(cache + 4, ClassReg, TempReg);
  CmpCwR(selector, TempReg);
  *missJump = JumpNonZero();
  MoveMwrR(cache + 8, ClassReg, TempReg);
  CmpRR(SendNumArgsReg, TempReg);
  *hitJump = JumpZero();
}

// Room for an open PIC's instructions.
constexpr vlInt OpenPICInstructions = 100;

// The open PIC's code from offset 32 of entry, in the list array of the
// compile under way (which the caller owns, as it outputs the list
// afterwards); answers its size, or a negative compile error.
vlInt genOpenPICCode(AbstractInstruction* instructions, vlInt selector, vlInt numArgs, uvlIntptr_t entry) {
  beginAbstractOpcodes(instructions, OpenPICInstructions);
  MoveCqR(0, ClassReg);
  AbstractInstruction* interpretAbort = Call(picAbortTrampolines[argsIndex(numArgs)]);
  // The receiver's tag as the method cache files it: 1 for a SmallInteger,
  // 2 for a Character, else the class index.
  MoveRR(ReceiverResultReg, SendNumArgsReg);
  AndCqR(ImmediateTagMask, SendNumArgsReg);
  AbstractInstruction* immediate = JumpNonZero();
  MoveMwrR(0, ReceiverResultReg, SendNumArgsReg);
  AndCqR(static_cast<vlInt>(ClassIndexMask), SendNumArgsReg);
  AbstractInstruction* tagDone = Jump();
  jmpTarget(immediate, CmpCqR(2, SendNumArgsReg));
  AbstractInstruction* isCharacter = JumpZero();
  MoveCqR(1, SendNumArgsReg);
  jmpTarget(isCharacter, jmpTarget(tagDone, Label()));
  AbstractInstruction* hits[3];
  AbstractInstruction* misses[3];
  for (vlInt k = 0; k < 3; k++) {
    genOpenPICProbe(selector, k, &hits[k], &misses[k]);
    if (k < 2) jmpTarget(misses[k], Label());
  }
  AbstractInstruction* miss = jmpTarget(misses[2], MoveCwR(static_cast<vlInt>(entry), ClassReg));
  (void)miss;
  Jump(picMissTrampolines[argsIndex(numArgs)]);
  const vlInt cache = static_cast<vlInt>(methodCacheAddress());
  AbstractInstruction* hit = MoveMwrR(cache + 12, ClassReg, SendNumArgsReg);
  for (AbstractInstruction* h : hits) jmpTarget(h, hit);
  MoveMwrR(8, SendNumArgsReg, ClassReg);  // the cache entry's method
  TstCqR(SmallIntegerTagBits, ClassReg);
  JumpNonZero(interpretAbort);
  AddCqR(jmNoCheckEntryOffset, ClassReg);
  JumpR(ClassReg);
  computeMaximumSizes();
  vlInt size = generateInstructionsAt(static_cast<vlInt>(entry + JexMethodSize));
  if (cs->jexCompileError) return cs->jexCompileError;
  if (interpretAbort->address + interpretAbort->codeSize != static_cast<vlInt>(entry) + missOffset)
    vlError("an open PIC's abort call must end where a method's does");
  return size;
}

}  // namespace

extern "C" {

// A sender linked to a method with a young selector refers to it: unlinking
// the send would copy that selector into the site.
void linkSendAtintooffsetreceiver(uvlIntptr_t returnPC, JexMethod* sendingMethod, JexMethod* targetMethod,
                                  vlInt entryOffset, vlInt receiver) {
  if (sendingMethod != nullptr && isYoungOop(targetMethod->selector) && !jexRefersToYoung(sendingMethod))
    addToYoungReferrers(sendingMethod);
  vlInt tag = entryOffset == jmNoCheckEntryOffset ? targetMethod->selector : inlineCacheTagOf(receiver);
  rewriteInlineCacheAttagtarget(returnPC, tag, addressOf(targetMethod, entryOffset));
}

void setSelectorOfto(JexMethod* entry, vlInt selector) {
  entry->selector = selector;
  if (isYoungOop(selector) && !jexRefersToYoung(entry)) addToYoungReferrers(entry);
}

vlInt closedPICTagOfCase(const JexMethod* pic, vlInt i) {
  if (i == 0) return 0;  // case 0's tag lives in the send sites
  return static_cast<vlInt>(wordAt(at(pic, slotEnd(MaxCPICCases - i) + CPICSlotTagOffset)));
}

uvlIntptr_t closedPICOperandEndOfCase(const JexMethod* pic, vlInt i) {
  return i == 0 ? addressOf(pic, firstCaseOffset() + CPICCaseZeroOperandEndOffset)
                : addressOf(pic, slotEnd(MaxCPICCases - i) + CPICSlotOperandEndOffset);
}
uvlIntptr_t closedPICJumpEndOfCase(const JexMethod* pic, vlInt i) {
  return i == 0 ? addressOf(pic, firstCaseOffset()) : addressOf(pic, slotEnd(MaxCPICCases - i));
}

JexMethod* openPICWithSelector(vlInt selector) {
  for (JexMethod* pic = openPICList; pic != nullptr;
       pic = jexNextOpenPIC(pic))
    if (pic->selector == selector) return pic;
  return nullptr;
}

// Young selectors never go into PICs here: PICs are not young referrers, so
// a scavenge would leave them holding a stale selector.
JexMethod* jexOpenPICSelectornumArgs(vlInt selector, vlInt numArgs) {
  if (isYoungOop(selector)) return nullptr;
  // The PIC is a compile of its own: sized, allocated, generated again at
  // its place and output.
  CompilationState state;
  AbstractInstruction instructions[OpenPICInstructions];
  beginCompileOf(&state);
  JexMethod* pic = nullptr;
  vlInt codeSize = genOpenPICCode(instructions, selector, numArgs, mzFreeStart);
  if (codeSize >= 0) pic = allocateMethodZoneEntry(JexMethodSize + codeSize);
  if (pic != nullptr) {
    uvlIntptr_t entry = reinterpret_cast<uvlIntptr_t>(pic);
    if (genOpenPICCode(instructions, selector, numArgs, entry) != codeSize) vlError("an open PIC changed size");
    outputInstructionsAt(static_cast<vlInt>(entry + JexMethodSize));
  }
  endCompileOf(&state);
  if (codeSize < 0) return nullptr;
  if (pic == nullptr) {
    callForJexCompiledCodeCompaction();
    return nullptr;
  }
  memset(pic, 0, sizeof(JexMethod));
  pic->numArgs = static_cast<uint8_t>(numArgs);
  jexEntryTypeput(pic, EntryOpenPIC);
  jexUsageCountput(pic, 6);
  pic->entrySize = static_cast<uint16_t>((JexMethodSize + codeSize + 7) & ~7);
  jexNextOpenPICput(pic, openPICList);
  pic->selector = selector;
  openPICList = pic;
  return pic;
}

vlInt patchToOpenPICFornumArgsreceiver(vlInt selector, vlInt numArgs, vlInt receiver) {
  JexMethod* open = findOrMakeOpenPIC(selector, numArgs);
  if (open == nullptr) return 0;
  uvlIntptr_t site = *reinterpret_cast<uvlIntptr_t*>(*reinterpret_cast<uvlIntptr_t*>(stackPointerAddress()));
  linkSiteToOpenPIC(site, open);
  executeJexMethodfromLinkedSendWithReceiver(open, receiver);
}

uvlIntptr_t jexMNUPICSelectorreceivermethodOperandnumArgs(vlInt selector, vlInt receiver, vlInt methodOperand,
                                                          vlInt numArgs) {
  if (isYoungOop(selector) || inlineCacheTagOf(receiver) == 0) return 0;
  if (methodOperand == nilObject()) methodOperand = 0;
  JexMethod* pic = makeClosedPIC(selector, numArgs, caseFor(inlineCacheTagOf(receiver), methodOperand, true));
  if (pic == nullptr) return 0;
  jexPICHasMNUCaseput(pic, true);
  return reinterpret_cast<uvlIntptr_t>(pic);
}

void jeSICMiss(vlInt receiver) {
  vlInt* sp = *reinterpret_cast<vlInt**>(stackPointerAddress());
  JexMethod* target = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(sp[0])) -
                                                   static_cast<uvlIntptr_t>(missOffset));
  *reinterpret_cast<vlInt**>(stackPointerAddress()) = sp + 1;
  if (isNonImmediate(receiver) && classIndexOf(receiver) == ForwarderClassIndex) jeSendFromInLineCacheMiss(target);
  uvlIntptr_t site = static_cast<uvlIntptr_t>(static_cast<uvlInt>(sp[1]));
  vlInt selector = target->selector;
  Found found = lookUpForPIC(selector, receiver);
  vlInt tag = inlineCacheTagOf(receiver);
  vlInt siteTag = static_cast<vlInt>(sendSiteTag(site));
  if (found.method == 0 || siteTag == 0 || isYoungOop(found.method) || isYoungOop(selector) ||
      isYoungOop(target->methodObject))
    toOpenPICOrMiss(site, selector, target->numArgs, receiver, target);
  if (JexMethod* open = openPICWithSelector(selector)) {
    linkSiteToOpenPIC(site, open);
    executeJexPICfromLinkedSendWithReceiverandCacheTag(open, receiver, selector);
  }
  JexMethod* pic = makeClosedPIC(selector, target->numArgs, {siteTag, 0, 0, addressOf(target, jmNoCheckEntryOffset)});
  if (pic == nullptr) jeSendFromInLineCacheMiss(target);
  addCase(pic, caseFor(tag, found.method, found.isMNU), found.isMNU);
  rewriteInlineCacheAttagtarget(site, siteTag, addressOf(pic, jmEntryOffset));
  executeJexPICfromLinkedSendWithReceiverandCacheTag(pic, receiver, siteTag);
}

void jeCPICMissreceiver(vlInt picWord, vlInt receiver) {
  JexMethod* pic = entryAtAddress(static_cast<uvlIntptr_t>(static_cast<uvlInt>(picWord)));
  if (jexEntryType(pic) == EntryOpenPIC) jeSendFromInLineCacheMiss(pic);
  if (isNonImmediate(receiver) && classIndexOf(receiver) == ForwarderClassIndex) jeSendFromInLineCacheMiss(pic);
  vlInt* sp = *reinterpret_cast<vlInt**>(stackPointerAddress());
  uvlIntptr_t site = static_cast<uvlIntptr_t>(static_cast<uvlInt>(sp[0]));
  vlInt siteTag = static_cast<vlInt>(sendSiteTag(site));
  if (closedPICCaseCount(pic) < MaxCPICCases) {
    Found found = lookUpForPIC(pic->selector, receiver);
    if (found.method != 0 && !isYoungOop(found.method)) {
      addCase(pic, caseFor(inlineCacheTagOf(receiver), found.method, found.isMNU), found.isMNU);
      executeJexPICfromLinkedSendWithReceiverandCacheTag(pic, receiver, siteTag);
    }
  }
  toOpenPICOrMiss(site, pic->selector, pic->numArgs, receiver, pic);
}

// An open PIC's code embeds its own address, so a moved one is generated
// again in its new place; its size cannot change.
void regenerateOpenPICCodeIn(JexMethod* pic) {
  uvlIntptr_t entry = reinterpret_cast<uvlIntptr_t>(pic);
  CompilationState state;
  AbstractInstruction instructions[OpenPICInstructions];
  beginCompileOf(&state);
  vlInt codeSize = genOpenPICCode(instructions, pic->selector, pic->numArgs, entry);
  if (codeSize < 0 || JexMethodSize + codeSize > pic->entrySize) vlError("an open PIC changed size");
  outputInstructionsAt(static_cast<vlInt>(entry + JexMethodSize));
  endCompileOf(&state);
}

void freeAllPICs(void) {
  for (JexMethod* entry = entryAtAddress(baseAddress);
       reinterpret_cast<uvlIntptr_t>(entry) < mzFreeStart && entry->entrySize != 0; entry = nextEntryAfter(entry)) {
    unsigned type = jexEntryType(entry);
    if (type == EntryClosedPIC || type == EntryOpenPIC) {
      jexEntryTypeput(entry, EntryFree);
      methodBytesFreedSinceLastCompaction += entry->entrySize;
    }
  }
  openPICList = nullptr;
}

}  // extern "C"
