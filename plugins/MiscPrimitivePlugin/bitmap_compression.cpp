// MiscPrimitivePlugin: run-length compression of a word array into bytes and
// back. Both directions build their whole result in a buffer of their own
// and store it only once it is complete, so a result that would not fit, a
// truncated stream or a run past the end fails with the target untouched,
// and the target may even be the source object.
#include <cstdlib>
#include <cstring>

#include "plugins/MiscPrimitivePlugin/misc_primitive_plugin_internal.h"

namespace misc {

namespace {

// The output of the compressor: counts every byte, stores while there is room.
struct ByteSink {
  uint8_t* bytes;
  uint32_t capacity;
  uint64_t length;

  void put(uint32_t byte) {
    if (length < capacity) bytes[length] = static_cast<uint8_t>(byte);
    length++;
  }
  void putWord(uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) put(word >> shift);
  }
  void putInteger(uint32_t value) {
    if (value <= 223) {
      put(value);
    } else if (value <= 7935) {
      put((value >> 8) + 224);
      put(value & 0xFF);
    } else {
      put(255);
      putWord(value);
    }
  }
};

void compress(const uint32_t* w, uint32_t size, ByteSink& out) {
  out.putInteger(size);
  uint32_t k = 0;  // 0-based here: w[k] is the word the image calls k + 1
  while (k < size) {
    uint32_t word = w[k];
    uint32_t low = word & 0xFF;
    bool eq = (word >> 8 & 0xFF) == low && (word >> 16 & 0xFF) == low && (word >> 24) == low;
    uint32_t j = k;
    while (j + 1 < size && w[j + 1] == word) j++;
    if (j > k) {
      uint32_t run = j - k + 1;
      if (eq) {
        out.putInteger(run * 4 + 1);
        out.put(low);
      } else {
        out.putInteger(run * 4 + 2);
        out.putWord(word);
      }
      k = j + 1;
    } else if (eq) {
      out.putInteger(1 * 4 + 1);
      out.put(low);
      k++;
    } else {
      // Words that each differ from the next, up to a pair of equal ones.
      while (j + 1 < size && w[j] != w[j + 1]) j++;
      if (j + 1 == size) j++;
      out.putInteger((j - k) * 4 + 3);
      for (uint32_t i = k; i < j; i++) out.putWord(w[i]);
      k = j;
    }
  }
}

// The input of the decompressor: every read checked against the end.
struct ByteSource {
  const uint8_t* bytes;
  uint32_t size;
  uint32_t next;  // 0-based

  bool get(uint32_t* byte) {
    if (next >= size) return false;
    *byte = bytes[next++];
    return true;
  }
  bool getWord(uint32_t* word) {
    uint32_t value = 0, byte = 0;
    for (int i = 0; i < 4; i++) {
      if (!get(&byte)) return false;
      value = value << 8 | byte;
    }
    *word = value;
    return true;
  }
  bool getInteger(uint32_t* value) {
    uint32_t first = 0, second = 0;
    if (!get(&first)) return false;
    if (first <= 223) {
      *value = first;
      return true;
    }
    if (first <= 254) {
      if (!get(&second)) return false;
      *value = (first - 224) << 8 | second;
      return true;
    }
    return getWord(value);
  }
};

// Decodes runs into w[0..size) until the source ends; false for a run past
// the end of w or data cut short.
bool decompress(ByteSource& in, uint32_t* w, uint32_t size) {
  uint64_t k = 0;
  while (in.next < in.size) {
    uint32_t code = 0, data = 0;
    if (!in.getInteger(&code)) return false;
    uint32_t n = code >> 2;
    if (k + n > size) return false;
    switch (code & 3) {
      case 0:
        continue;
      case 1:
        if (!in.get(&data)) return false;
        data *= 0x01010101u;
        for (uint32_t i = 0; i < n; i++) w[k + i] = data;
        break;
      case 2:
        if (!in.getWord(&data)) return false;
        for (uint32_t i = 0; i < n; i++) w[k + i] = data;
        break;
      default:
        for (uint32_t i = 0; i < n; i++)
          if (!in.getWord(&w[k + i])) return false;
        break;
    }
    k += n;
  }
  return true;
}

uint32_t* wordsAt(int offset, uint32_t* size) {
  vlInt oop = vm().stackValue(offset);
  if (vm().isImmediate(oop) || !vm().isWords(oop)) {
    vm().primitiveFail();
    return nullptr;
  }
  *size = static_cast<uint32_t>(vm().slotSizeOf(oop));
  return static_cast<uint32_t*>(vm().firstIndexableField(oop));
}

}  // namespace

void primitiveCompressToByteArray(void) {
  if (!argumentsAre(2)) return;
  uint32_t outSize = 0, size = 0;
  uint8_t* out = bytesAt(0, &outSize);
  const uint32_t* w = out == nullptr ? nullptr : wordsAt(1, &size);
  if (w == nullptr) return;
  ByteSink counter{nullptr, 0, 0};
  compress(w, size, counter);
  if (counter.length > outSize) {
    vm().primitiveFail();
    return;
  }
  auto* buffer = static_cast<uint8_t*>(malloc(counter.length == 0 ? 1 : counter.length));
  if (buffer == nullptr) {
    vm().primitiveFailFor(9);
    return;
  }
  ByteSink sink{buffer, static_cast<uint32_t>(counter.length), 0};
  compress(w, size, sink);
  memcpy(out, buffer, sink.length);
  free(buffer);
  vm().popthenPush(3, vm().integerObjectOf(static_cast<vlInt>(sink.length)));
}

void primitiveDecompressFromByteArray(void) {
  if (!argumentsAre(3)) return;
  int32_t index = 0;
  uint32_t byteCount = 0, size = 0;
  if (!smallIntegerAt(0, &index)) return;
  const uint8_t* bytes = bytesAt(1, &byteCount);
  uint32_t* w = bytes == nullptr ? nullptr : wordsAt(2, &size);
  if (w == nullptr) return;
  if (index < 1) {
    vm().primitiveFail();
    return;
  }
  // Words no run reaches keep their values: the buffer starts as a copy.
  auto* buffer = static_cast<uint32_t*>(malloc(size == 0 ? 4 : 4ull * size));
  if (buffer == nullptr) {
    vm().primitiveFailFor(9);
    return;
  }
  memcpy(buffer, w, 4ull * size);
  ByteSource in{bytes, byteCount, static_cast<uint32_t>(index) - 1};
  bool complete = decompress(in, buffer, size);
  if (complete) memcpy(w, buffer, 4ull * size);
  free(buffer);
  if (!complete) {
    vm().primitiveFail();
    return;
  }
  vm().pop(3);
}

}  // namespace misc
