// Voiding the method zone before a snapshot: every method with machine code
// gets its header back in slot 0 and the zone is emptied, so the image holds
// no code address. The engine has turned every machine-code frame into a
// context with a bytecode pc before it voids the zone.
#include <cstring>

#include "jit/code_zone.h"
#include "jit/compile_admission.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "jit/primitive_generators.h"

extern "C" void voidJexCompiledCode(void) {
  for (JexMethod* entry = reinterpret_cast<JexMethod*>(baseAddress);
       reinterpret_cast<uvlIntptr_t>(entry) < mzFreeStart && entry->entrySize != 0; entry = nextEntryAfter(entry)) {
    if (jexEntryType(entry) != EntryMethod) continue;
    if (rawHeaderOf(entry->methodObject) == slotZeroOfEntry(entry))
      rawHeaderOfput(entry->methodObject, entry->methodHeader);
  }
  // Stale jumps into the emptied zone trap.
  if (mzFreeStart > baseAddress) std::memset(reinterpret_cast<void*>(baseAddress), 0xCC, mzFreeStart - baseAddress);
  openPICList = nullptr;
  methodBytesFreedSinceLastCompaction = 0;
  methodCount = 0;
  youngReferrers = limitAddress;
  mzFreeStart = baseAddress;
  clearPrimitiveCallOffsets();
  forgetCompileAdmission();
}
