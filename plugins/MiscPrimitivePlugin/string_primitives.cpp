// MiscPrimitivePlugin: ordered comparison, hashing, searches and in-place
// translation of byte strings, and 8-bit samples widened to 16 bits. Every
// index and table is checked against its object before anything is read,
// and in-place results are formed so that no store is read back.
#include <cstring>

#include "plugins/MiscPrimitivePlugin/misc_primitive_plugin_internal.h"

namespace misc {

namespace {
void answerInteger(int argumentCount, int32_t value) {
  vm().popthenPush(argumentCount + 1, vm().integerObjectOf(value));
}
}  // namespace

void primitiveCompareString(void) {
  if (!argumentsAre(3)) return;
  uint32_t size1 = 0, size2 = 0;
  const uint8_t* order = tableAt(0);
  const uint8_t* string2 = order == nullptr ? nullptr : bytesAt(1, &size2);
  const uint8_t* string1 = string2 == nullptr ? nullptr : bytesAt(2, &size1);
  if (string1 == nullptr) return;
  uint32_t common = size1 < size2 ? size1 : size2;
  for (uint32_t i = 0; i < common; i++) {
    uint8_t c1 = order[string1[i]], c2 = order[string2[i]];
    if (c1 != c2) {
      answerInteger(3, c1 < c2 ? 1 : 3);
      return;
    }
  }
  answerInteger(3, size1 == size2 ? 2 : size1 < size2 ? 1 : 3);
}

void primitiveStringHash(void) {
  if (!argumentsAre(2)) return;
  int32_t initialHash = 0;
  uint32_t size = 0;
  if (!smallIntegerAt(0, &initialHash)) return;
  const uint8_t* string = bytesAt(1, &size);
  if (string == nullptr) return;
  // Only the low 28 bits are kept, so the product may wrap at 32 bits.
  uint32_t hash = static_cast<uint32_t>(initialHash) & 0x0FFFFFFFu;
  for (uint32_t i = 0; i < size; i++) hash = ((hash + string[i]) * 1664525u) & 0x0FFFFFFFu;
  answerInteger(2, static_cast<int32_t>(hash));
}

void primitiveIndexOfAsciiInString(void) {
  if (!argumentsAre(3)) return;
  int32_t value = 0, start = 0;
  uint32_t size = 0;
  if (!smallIntegerAt(0, &start)) return;
  const uint8_t* string = bytesAt(1, &size);
  if (string == nullptr || !smallIntegerAt(2, &value)) return;
  if (start < 1) {
    vm().primitiveFail();
    return;
  }
  for (uint32_t i = static_cast<uint32_t>(start); i <= size; i++) {
    if (string[i - 1] == value) {
      answerInteger(3, static_cast<int32_t>(i));
      return;
    }
  }
  answerInteger(3, 0);
}

void primitiveFindFirstInString(void) {
  if (!argumentsAre(3)) return;
  int32_t start = 0;
  uint32_t mapSize = 0, size = 0;
  if (!smallIntegerAt(0, &start)) return;
  const uint8_t* map = bytesAt(1, &mapSize);
  const uint8_t* string = map == nullptr ? nullptr : bytesAt(2, &size);
  if (string == nullptr) return;
  if (start < 1) {
    vm().primitiveFail();
    return;
  }
  if (mapSize != TableSize) {
    answerInteger(3, 0);
    return;
  }
  for (uint32_t i = static_cast<uint32_t>(start); i <= size; i++) {
    if (map[string[i - 1]] != 0) {
      answerInteger(3, static_cast<int32_t>(i));
      return;
    }
  }
  answerInteger(3, 0);
}

void primitiveFindSubstring(void) {
  if (!argumentsAre(4)) return;
  int32_t start = 0;
  uint32_t bodySize = 0, keySize = 0;
  const uint8_t* matchTable = tableAt(0);
  if (matchTable == nullptr || !smallIntegerAt(1, &start)) return;
  const uint8_t* body = bytesAt(2, &bodySize);
  const uint8_t* key = body == nullptr ? nullptr : bytesAt(3, &keySize);
  if (key == nullptr) return;
  if (keySize == 0 || keySize > bodySize) {
    answerInteger(4, 0);
    return;
  }
  uint32_t first = start < 1 ? 1 : static_cast<uint32_t>(start);
  for (uint32_t i = first; i <= bodySize - keySize + 1; i++) {
    uint32_t j = 0;
    while (j < keySize && matchTable[key[j]] == matchTable[body[i + j - 1]]) j++;
    if (j == keySize) {
      answerInteger(4, static_cast<int32_t>(i));
      return;
    }
  }
  answerInteger(4, 0);
}

void primitiveTranslateStringWithTable(void) {
  if (!argumentsAre(4)) return;
  int32_t start = 0, stop = 0;
  uint32_t size = 0;
  const uint8_t* table = tableAt(0);
  if (table == nullptr || !smallIntegerAt(1, &stop) || !smallIntegerAt(2, &start)) return;
  uint8_t* string = bytesAt(3, &size);
  if (string == nullptr) return;
  // An empty range changes nothing wherever it lies; any other lies inside
  // the string.
  if (start <= stop && (start < 1 || static_cast<uint32_t>(stop) > size)) {
    vm().primitiveFail();
    return;
  }
  // The table may be the string itself: every byte maps through the table
  // as it was before the first store.
  uint8_t map[TableSize];
  memcpy(map, table, TableSize);
  for (int32_t i = start; i <= stop; i++) string[i - 1] = map[string[i - 1]];
  vm().pop(4);
}

void primitiveConvert8BitSigned(void) {
  if (!argumentsAre(2)) return;
  uint32_t count = 0;
  vlInt bufferOop = vm().stackValue(0);
  const uint8_t* bytes = bytesAt(1, &count);
  if (bytes == nullptr) return;
  void* samples = vm().arrayValueOf(bufferOop);
  if (vm().failed()) return;
  if (static_cast<uint64_t>(vm().byteSizeOf(bufferOop)) < 2ull * count) {
    vm().primitiveFail();
    return;
  }
  // The check above keeps the buffer from being the byte object itself.
  auto* out = static_cast<uint8_t*>(samples);
  for (uint32_t i = 0; i < count; i++) {
    uint16_t sample = static_cast<uint16_t>(bytes[i] << 8);
    memcpy(out + 2 * i, &sample, 2);
  }
  vm().pop(2);
}

}  // namespace misc
