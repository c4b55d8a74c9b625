// What the module's files share: the argument checks every primitive makes,
// and the primitives the export table lists.
#pragma once

#include <cstdint>

#include "platform/modules/interpreter_proxy.h"

namespace misc {

inline VirtualMachine& vm() { return *interpreterProxy; }

// Tables indexed by a byte hold this many entries; a shorter one is refused.
constexpr uint32_t TableSize = 256;

// The primitive's method takes exactly that many arguments (the receiver,
// ignored, lies below them); otherwise fails.
bool argumentsAre(int count);
// The byte object at that stack depth, its size stored; null after failing.
uint8_t* bytesAt(int offset, uint32_t* size);
// A byte table of at least TableSize entries at that depth; null after failing.
const uint8_t* tableAt(int offset);
// The SmallInteger at that depth; false after failing.
bool smallIntegerAt(int offset, int32_t* value);

void primitiveCompareString(void);
void primitiveStringHash(void);
void primitiveIndexOfAsciiInString(void);
void primitiveFindFirstInString(void);
void primitiveFindSubstring(void);
void primitiveTranslateStringWithTable(void);
void primitiveConvert8BitSigned(void);
void primitiveCompressToByteArray(void);
void primitiveDecompressFromByteArray(void);

}  // namespace misc
