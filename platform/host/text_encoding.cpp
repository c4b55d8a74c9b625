// UTF-8 to UTF-32 decoding and the UTF-8/UTF-16 copy conversions.
#include "platform/host/text_encoding.h"

#include <cstdlib>
#include <cstring>

// Converts text between UTF-8 and UTF-16 in caller-owned, newly allocated or static buffers. The
// conversions to UTF-16 all run through copyToUTF16, which takes one code point at a time from
// decodeOne and splits large ones into surrogate pairs; the opposite direction joins pairs and
// encodes them itself. The copy loops keep room for a terminator and stop before a character that
// would not fit. fromVorlane writes to the shared w_buffer1, so its result lasts only until the
// next call.
extern "C" char16_t w_buffer1[VL_W_BUFFER_UNITS];
char16_t w_buffer1[VL_W_BUFFER_UNITS];

namespace {

// One sequence, reading no further than `end` (null: up to the NUL only).
// Reaching `end` is treated like meeting a NUL.
const char* decodeOne(const char* text, const char* end, uint32_t* codePointOut) {
  auto at = [end](const char* p) -> unsigned char {
    return (end && p >= end) ? 0 : static_cast<unsigned char>(*p);
  };
  unsigned char lead = at(text);
  if (lead == 0) {
    *codePointOut = 0;
    return text;
  }
  if (lead < 0x80) {
    *codePointOut = lead;
    return text + 1;
  }
  int n = 0;
  while (n < 8 && (lead & (0x80u >> n))) ++n;
  // The mask drops the length bits. For E2 82 AC, n is 3 and the lead gives 2; then 2 * 64 + 2 =
  // 130 and 130 * 64 + 44 = 8364, which is U+20AC.
  uint32_t codePoint = lead & (0x7Fu >> n);
  const char* p = text + 1;
  for (int i = 1; i < n; ++i) {
    unsigned char next = at(p);
    if (next == 0) break;
    codePoint = codePoint * 64 + (next & 0x3F);
    ++p;
  }
  *codePointOut = codePoint;
  return p;
}

char16_t* copyToUTF16(char16_t* destination, size_t capacity, const char* source, const char* end) {
  if (!source) return nullptr;
  if (capacity == 0) return destination;
  size_t used = 0;
  const char* p = source;
  for (;;) {
    size_t remaining = capacity - used;
    uint32_t codePoint;
    p = decodeOne(p, end, &codePoint);
    // The last free unit is kept for the terminator, so used never passes capacity - 1; a pair
    // therefore needs three free units.
    if (codePoint == 0 || remaining == 1) break;
    if (codePoint < 0x10000) {
      destination[used++] = static_cast<char16_t>(codePoint);
    } else if (remaining >= 3) {
      // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200.
      destination[used++] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      destination[used++] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      break;
    }
  }
  destination[used] = 0;
  return destination;
}

}  // namespace

extern "C" {

const char* vlUTF8ToUTF32Iterate(const char* text, uint32_t* codePointOut) {
  return decodeOne(text, nullptr, codePointOut);
}

char16_t* vlUTF8ToUTF16Copy(char16_t* destination, size_t capacity, const char* source) {
  return copyToUTF16(destination, capacity, source, nullptr);
}

char* vlUTF16ToUTF8Copy(char* destination, size_t capacity, const char16_t* source) {
  if (capacity == 0) return destination;
  size_t used = 0;
  for (const char16_t* p = source; p && *p;) {
    uint32_t codePoint = *p++;
    // Looking at *p after the step forward reads at worst the terminator, which fails the range
    // test and leaves a final high surrogate unpaired.
    if (codePoint >= 0xD800 && codePoint < 0xDC00 && *p >= 0xDC00 && *p < 0xE000) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*p++ - 0xDC00);
    }
    unsigned char bytes[4];
    size_t count;
    if (codePoint < 0x80) {
      bytes[0] = static_cast<unsigned char>(codePoint);
      count = 1;
    } else if (codePoint < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      count = 2;
    } else if (codePoint < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      count = 4;
    }
    // The zero capacity was turned away above, otherwise capacity - 1 would wrap to a huge limit.
    if (used + count > capacity - 1) break;
    memcpy(destination + used, bytes, count);
    used += count;
  }
  destination[used] = 0;
  return destination;
}

char16_t* vlUTF8toUTF16New(const char* source) {
  if (!source) return nullptr;
  // One unit per byte is enough: a surrogate pair takes two units but comes from at least four
  // bytes.
  size_t capacity = strlen(source) + 1;
  auto* copy = static_cast<char16_t*>(malloc(capacity * sizeof(char16_t)));
  if (!copy) return nullptr;
  return vlUTF8ToUTF16Copy(copy, capacity, source);
}

char16_t* fromVorlane(const char* source, size_t length) {
  if (!source) {
    // A null source gives an empty string here, not a null pointer as in the other conversions to
    // UTF-16.
    w_buffer1[0] = 0;
    return w_buffer1;
  }
  return copyToUTF16(w_buffer1, VL_W_BUFFER_UNITS, source, source + length);
}

int vlGetFilenameFromString(char* destination, const char* source, int length) {
  // Clamp before the cast, since a negative int would turn into an enormous size_t.
  size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  memcpy(destination, source, count);
  destination[count] = 0;
  return 0;
}

}  // extern "C"
