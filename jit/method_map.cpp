// The method map: its writer, the annotation of object references, and the
// walks over a map and its method's bytecodes that convert machine-code pcs
// to bytecode pcs and back.
#include "jit/method_map.h"

#include <cstring>

#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/simulation_stack.h"
#include "platform/host/messages.h"
#include "vm/exec/method_header.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/code_words.h"

extern "C" {

AbstractInstruction* annotateobjRef(AbstractInstruction* instruction, vlInt object) {
  if (shouldAnnotateObjectReference(object)) {
    instruction->annotation = IsObjectReference;
    if (isYoungObject(object)) cs->hasYoungReferent = 1;
  }
  return instruction;
}

vlInt generateMapAtstart(vlInt lastByte, vlInt startPC) {
  uint8_t* last = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(lastByte)));
  vlInt n = 0;
  auto write = [&](unsigned byte) {
    if (last) last[-n] = static_cast<uint8_t>(byte);
    n++;
  };
  vlInt location = startPC;
  for (vlInt i = 0; i < cs->opcodeIndex; i++) {
    const AbstractInstruction* instruction = &cs->abstractOpcodes[i];
    unsigned a = instruction->annotation;
    if (a == 0) continue;
    vlInt mcpc = instruction->address + instruction->codeSize;
    if (mcpc < location) continue;  // before the unchecked entry: not mapped
    vlInt delta = mcpc - location;
    while (delta > 31) {
      vlInt step = (delta < 992 ? delta : 992) / 32 * 32;
      write(static_cast<unsigned>(step / 32));
      location += step;
      delta = mcpc - location;
    }
    if (a <= 6) {
      write((a << 5) | static_cast<unsigned>(delta));
    } else {
      write((IsSendCall << 5) | static_cast<unsigned>(delta));
      if (a > IsSendCall) write((IsAnnotationExtension << 5) | (a - IsSendCall));
    }
    location = mcpc;
  }
  write(0);
  return n;
}

void forEachMapEntryOf(const JexMethod* entry, void (*visit)(unsigned kind, uvlIntptr_t mcpc, void* arg), void* arg) {
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(entry);
  const uint8_t* map = reinterpret_cast<const uint8_t*>(start + entry->entrySize - 1);
  uvlIntptr_t mcpc = start + static_cast<uvlInt>(jexIsFullBlock(entry) ? jbNoSwitchEntryOffset : jmNoCheckEntryOffset);
  for (unsigned byte = *map--; byte != 0; byte = *map--) {
    unsigned kind = byte >> 5, value = byte & 31;
    if (kind == IsDisplacementX2N) {
      mcpc += 32 * value;
      continue;
    }
    if (kind == IsAnnotationExtension) continue;
    mcpc += value;
    if (kind == IsSendCall && (*map >> 5) == IsAnnotationExtension) kind += *map-- & 31;
    visit(kind, mcpc, arg);
  }
}

vlInt deltaToSkipPrimAndErrorStoreInheader(vlInt method, vlInt header) {
  if (!methodHeaderHasPrimitive(header)) return 0;
  vlInt after = startPCOfMethodHeader(header) + sizeOfCallPrimitiveBytecode(header);
  if (after < numBytesOf(method) && fetchByteofObject(after, method) == longStoreBytecodeForHeader(header))
    return sizeOfCallPrimitiveBytecode(header) + sizeOfLongStoreTempBytecode(header);
  return 0;
}

}  // extern "C"

namespace {

// One map entry that stands for a bytecode.
struct PairedEntry {
  uvlIntptr_t mcpc;
  vlInt bcpc;  // the bytecode's own pc (after its prefixes)
  const BytecodeDescriptor* descriptor;
  bool backwardBranch;
};

// A walk over the map of a method entry and the method's bytecodes.
struct MapWalk {
  const uint8_t* map;  // the next map byte, read downward
  uvlIntptr_t mcpc;
  vlInt method;
  vlInt setOffset;
  vlInt bcpc;          // where the search for the next mapped bytecode starts
  vlInt lastPc;        // the method's last byte
  vlInt latestContinuation;
  bool methodRule;     // a method ends at its first return past every forward branch
  bool inBlock;        // returns are mapped (non-local returns)
  bool ended = false;

  // The next mapped bytecode from bcpc on, or false when the bytecodes end.
  bool nextMappedBytecode(vlInt& pc, const BytecodeDescriptor*& descriptor, bool& backward) {
    vlInt prefixes = 0;
    while (!ended && bcpc <= lastPc) {
      const BytecodeDescriptor* d = &generatorTable[fetchByteofObject(bcpc, method) + setOffset];
      if (d->isPrefix && !isUnassigned(d)) {
        prefixes++;
        bcpc += d->numBytes;
        continue;
      }
      vlInt span = d->spanFunction ? d->spanFunction(d, bcpc, prefixes, method) : 0;
      vlInt here = bcpc;
      bcpc += d->numBytes;
      if (d->createsBlock) {
        bcpc += span;
        if (bcpc > latestContinuation) latestContinuation = bcpc;
      } else if (d->spanFunction && span > 0 && bcpc + span > latestContinuation) {
        latestContinuation = bcpc + span;
      }
      if (methodRule && d->returns && here >= latestContinuation) ended = true;
      prefixes = 0;
      if (d->hasMapEntry || (inBlock && d->hasMapEntryInBlock)) {
        pc = here;
        descriptor = d;
        backward = isBranch(d) && span < 0;
        return true;
      }
    }
    return false;
  }

  // Reads map bytes up to the next entry of kind minKind or more (kinds 2
  // and up mark an instruction); false at the closing 0.
  bool nextEntry(unsigned& kind, unsigned minKind) {
    for (;;) {
      unsigned byte = *map;
      if (byte == 0) return false;
      map--;
      kind = byte >> 5;
      unsigned value = byte & 31;
      if (kind == IsDisplacementX2N) {
        mcpc += 32 * value;
        continue;
      }
      if (kind == IsAnnotationExtension) continue;
      mcpc += value;
      if (kind == IsSendCall && (*map >> 5) == IsAnnotationExtension) kind += *map-- & 31;
      if (kind < minKind) continue;
      return true;
    }
  }

  // The next entry that stands for a bytecode pc (HasBytecodePC or a send).
  bool nextPcEntry(unsigned& kind) { return nextEntry(kind, HasBytecodePC); }
};

const JexMethod* methodEntryOf(void* entryOrBlockHeader) {
  const JexMethod* entry = static_cast<const JexMethod*>(entryOrBlockHeader);
  // A freed method's entry keeps its map until a compaction moves other
  // entries over it, so that contexts spilled from it can still be mapped.
  if (jexEntryType(entry) != EntryMethod && jexEntryType(entry) != EntryBlock && jexEntryType(entry) != EntryFree)
    vlError("a machine-code pc was mapped in an entry that is neither a method nor a block");
  return entry;
}

bool isFullBlockEntry(const JexMethod* entry) { return jexIsFullBlock(entry); }

// A block header inside a method: its home entry, and the walk of the home's
// map from the block's body. The bytecodes run from the block's first one to
// the end of its span, which the creating bytecode before it gives (4 bytes
// in the primary set, 3 in the alternate set).
MapWalk startBlockWalk(const JexBlockHeader* header, vlInt startBcpc) {
  uvlIntptr_t at = reinterpret_cast<uvlIntptr_t>(header);
  const JexMethod* home = reinterpret_cast<const JexMethod*>(at - header->homeOffset);
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(home);
  MapWalk walk{};
  walk.map = reinterpret_cast<const uint8_t*>(start + home->entrySize - 1);
  walk.mcpc = start + static_cast<uvlInt>(jmNoCheckEntryOffset);
  walk.method = home->methodObject;
  walk.setOffset = bytecodeSetOffsetForHeader(home->methodHeader);
  walk.bcpc = startBcpc;
  vlInt creator = startBcpc - (walk.setOffset != 0 ? 3 : 4);
  const BytecodeDescriptor* d = &generatorTable[fetchByteofObject(creator, walk.method) + walk.setOffset];
  vlInt span = d->createsBlock ? d->spanFunction(d, creator, 0, walk.method) : 0;
  walk.lastPc = startBcpc + span - 1;
  walk.methodRule = false;
  walk.inBlock = true;
  // Up to the body: the first entry there is the block's entry label; with a
  // frame the stack check's label follows and stands for startBcpc.
  uvlIntptr_t body = at + sizeof(JexBlockHeader);
  unsigned kind = 0;
  for (;;) {
    if (!walk.nextEntry(kind, IsObjectReference)) {
      walk.ended = true;
      return walk;
    }
    if (walk.mcpc >= body) break;
  }
  if (entryStackCheckOffset(header) != 0) {
    while (walk.nextPcEntry(kind) && kind != HasBytecodePC) {
    }
  }
  return walk;
}

MapWalk startWalk(const JexMethod* entry, vlInt startBcpc) {
  if (jexEntryType(entry) == EntryBlock)
    return startBlockWalk(reinterpret_cast<const JexBlockHeader*>(entry), startBcpc);
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(entry);
  MapWalk walk{};
  walk.map = reinterpret_cast<const uint8_t*>(start + entry->entrySize - 1);
  walk.mcpc = start + static_cast<uvlInt>(isFullBlockEntry(entry) ? jbNoSwitchEntryOffset : jmNoCheckEntryOffset);
  walk.method = entry->methodObject;
  walk.setOffset = bytecodeSetOffsetForHeader(entry->methodHeader);
  walk.bcpc = startBcpc + deltaToSkipPrimAndErrorStoreInheader(walk.method, entry->methodHeader);
  walk.lastPc = numBytesOf(walk.method) - 1;
  walk.methodRule = !isFullBlockEntry(entry);
  walk.inBlock = isFullBlockEntry(entry);
  // With a frame, the stack check's label is the first bytecode-pc entry and
  // stands for the start of the method.
  if (jexStackCheckOffset(entry) != 0) {
    unsigned kind = 0;
    while (walk.nextPcEntry(kind) && kind != HasBytecodePC) {
    }
  }
  return walk;
}

// Calls visit for every map entry paired with its bytecode until it answers true.
template <typename Visit>
void walkPairs(const JexMethod* entry, vlInt startBcpc, Visit visit) {
  MapWalk walk = startWalk(entry, startBcpc);
  unsigned kind = 0;
  while (!walk.ended && walk.nextPcEntry(kind)) {
    PairedEntry paired{walk.mcpc, 0, nullptr, false};
    if (!walk.nextMappedBytecode(paired.bcpc, paired.descriptor, paired.backwardBranch)) return;
    if (visit(paired)) return;
  }
}

[[noreturn]] void malformedDispatch() { vlError("Case not found and no otherwise clause"); }

// Bytes of a ModRM operand and what follows it (SIB, displacement).
vlInt modrmOperandSize(const uint8_t* modrm) {
  unsigned mod = modrm[0] >> 6, rm = modrm[0] & 7;
  if (mod == 3) return 1;
  vlInt size = 1;
  if (rm == 4) {
    // The dispatch code has no SIB operand; size it all the same.
    vlWarnPrintf("halt: fall through in sizeHasModrm:at:\n");
    size = 2;
    if (mod == 0 && (modrm[1] & 7) == 5) return size + 4;
  } else if (mod == 0 && rm == 5) {
    return 5;
  }
  return size + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

int32_t rel32At(const uint8_t* p) { return static_cast<int32_t>(codeWordAt(reinterpret_cast<uvlIntptr_t>(p))); }

// Calls visit with the address of every block body the block-dispatch code
// of home answers (an address loaded into a register that lies below the
// dispatch code is a body, 12 bytes after its block header). The code runs
// from the block entry to the map; the 0xCC fill before the map is stepped
// over.
template <typename Visit>
void forEachDispatchedBlockBody(const JexMethod* home, Visit visit) {
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(home);
  const uint8_t* dispatch = reinterpret_cast<const uint8_t*>(start + home->blockEntryOffset);
  const uint8_t* mapStart = reinterpret_cast<const uint8_t*>(start + home->entrySize - 1);
  while (*mapStart != 0) mapStart--;
  for (const uint8_t* p = dispatch; p < mapStart;) {
    const uint8_t* target = nullptr;
    unsigned op = p[0];
    if (op == 0x89 || op == 0x8B) {
      p += 1 + modrmOperandSize(p + 1);
    } else if (op == 0x3D) {
      p += 5;
    } else if (op == 0x83) {
      p += 1 + modrmOperandSize(p + 1) + 1;
    } else if (op == 0x81) {
      p += 1 + modrmOperandSize(p + 1) + 4;
    } else if (op == 0x0F && p[1] == 0xB6) {
      p += 2 + modrmOperandSize(p + 2);
    } else if (op == 0xC3) {
      p += 1;
    } else if (op == 0x33) {
      p += 2;
    } else if (op >= 0xB8 && op <= 0xBF) {
      const uint8_t* loaded = reinterpret_cast<const uint8_t*>(static_cast<uvlIntptr_t>(static_cast<uint32_t>(rel32At(p + 1))));
      if (loaded > reinterpret_cast<const uint8_t*>(start) && loaded < dispatch) visit(reinterpret_cast<uvlIntptr_t>(loaded));
      p += 5;
    } else if ((op >= 0x70 && op <= 0x7F) || op == 0xEB) {
      target = p + 2 + static_cast<int8_t>(p[1]);
      p += 2;
    } else if (op == 0x0F && p[1] >= 0x80 && p[1] <= 0x8F) {
      target = p + 6 + rel32At(p + 2);
      p += 6;
    } else if (op == 0xE9) {
      target = p + 5 + rel32At(p + 1);
      p += 5;
    } else if (op == 0x90 || op == 0xCC) {
      p += 1;
    } else {
      malformedDispatch();
    }
    if (target != nullptr && target < dispatch) visit(reinterpret_cast<uvlIntptr_t>(target));
  }
}

}  // namespace

extern "C" {

vlInt bytecodePCForstartBcpcin(uvlIntptr_t mcpc, vlInt startBcpc, void* entryOrBlockHeader) {
  const JexMethod* entry = methodEntryOf(entryOrBlockHeader);
  if (startBcpc != 0 && jexStackCheckOffset(entry) != 0 &&
      mcpc == reinterpret_cast<uvlIntptr_t>(entry) + jexStackCheckOffset(entry))
    return startBcpc;
  vlInt answer = 0;
  walkPairs(entry, startBcpc, [&](const PairedEntry& p) {
    if (p.mcpc != mcpc) return false;
    answer = p.backwardBranch ? p.bcpc : p.bcpc + p.descriptor->numBytes;
    return true;
  });
  return answer;
}

uvlIntptr_t mcPCForBackwardBranchstartBcpcin(vlInt bcpc, vlInt startBcpc, void* entryOrBlockHeader) {
  uvlIntptr_t answer = 0;
  walkPairs(methodEntryOf(entryOrBlockHeader), startBcpc, [&](const PairedEntry& p) {
    if (!p.backwardBranch || p.bcpc != bcpc) return false;
    answer = p.mcpc;
    return true;
  });
  return answer;
}

void* findMethodForStartBcpcinHomeMethod(vlInt startBcpc, JexMethod* home) {
  if (startBcpc == startPCOfMethodHeader(home->methodHeader)) return home;
  if (home->blockEntryOffset == 0) return nullptr;
  void* found = nullptr;
  forEachDispatchedBlockBody(home, [&](uvlIntptr_t body) {
    if (found == nullptr && codeHalfWordAt(body - JexBlockHeaderStartpcFromCode) == startBcpc)
      found = reinterpret_cast<void*>(body - sizeof(JexBlockHeader));
  });
  return found;
}

vlInt mapPCDataForinto(JexMethod* entry, vlInt array) {
  bool fullBlock = isFullBlockEntry(entry);
  vlInt n = 0;
  auto put = [&](vlInt value) { storePointerUncheckedofObjectwithValue(n++, array, value); };
  put(nilObject());
  put(integerObjectOf(fullBlock ? jbNoSwitchEntryOffset : jmEntryOffset));
  put(nilObject());
  put(integerObjectOf(fullBlock ? jbEntryOffset : jmNoCheckEntryOffset));
  if (jexStackCheckOffset(entry) == 0) return n;
  vlInt startBcpc = startPCOfMethodHeader(entry->methodHeader);
  put(integerObjectOf(startBcpc + 1));
  put(integerObjectOf(static_cast<vlInt>(jexStackCheckOffset(entry))));
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(entry);
  walkPairs(entry, startBcpc, [&](const PairedEntry& p) {
    put(integerObjectOf((p.backwardBranch ? p.bcpc : p.bcpc + p.descriptor->numBytes) + 1));
    put(integerObjectOf(static_cast<vlInt>(p.mcpc - start)));
    return false;
  });
  if (entry->blockEntryOffset != 0) {
    forEachDispatchedBlockBody(entry, [&](uvlIntptr_t body) {
      put(nilObject());
      put(integerObjectOf(static_cast<vlInt>(body) - blockNoContextSwitchOffset));
      put(nilObject());
      put(integerObjectOf(static_cast<vlInt>(body)));
    });
  }
  return n;
}

}  // extern "C"
