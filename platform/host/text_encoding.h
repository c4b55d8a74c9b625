// Text conversions between the image's UTF-8 and the UTF-16 that plug-ins and
// the security back end still speak. UTF-16 buffers are char16_t (wchar_t is
// 32-bit here). Decoding follows one fixed rule for every byte sequence, valid
// or not, so that any input converts to something and never reads past a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

// Units of the static buffer that fromVorlane answers.
constexpr size_t VL_W_BUFFER_UNITS = 4096;

extern "C" {

// Decodes one UTF-8 sequence: a byte below 0x80 is itself; otherwise the
// count n of leading one bits of the lead byte is the sequence length, the
// lead byte gives its bits below the separating zero, and each of the next
// n - 1 bytes gives its low 6 bits (continuation bytes are not checked). A
// lone 10xxxxxx byte yields its low 6 bits. A NUL ends a sequence early and
// is not consumed; at the terminating NUL it stores 0 and does not advance.
const char* vlUTF8ToUTF32Iterate(const char* text, uint32_t* codePointOut);

// Converts NUL-terminated UTF-8 into at most capacity units, terminator
// included; a character that does not fit whole ends the conversion. Answers
// destination, or null for a null source. A capacity of 0 writes nothing.
char16_t* vlUTF8ToUTF16Copy(char16_t* destination, size_t capacity, const char* source);

// Converts NUL-terminated UTF-16 into at most capacity bytes, terminator
// included. A surrogate pair becomes one four-byte sequence; an unpaired
// surrogate is encoded on its own as three bytes. A character whose encoding
// does not fit ends the conversion; the result is always terminated (unless
// capacity is 0, when nothing is written). Answers destination.
char* vlUTF16ToUTF8Copy(char* destination, size_t capacity, const char16_t* source);

// A newly allocated UTF-16 copy (strlen(source) + 1 units), freed by the
// caller with free(); null for a null source or when memory runs out.
char16_t* vlUTF8toUTF16New(const char* source);

// Converts the first `length` bytes of source (fewer when a NUL comes first)
// into the static buffer w_buffer1 and answers it; the next call overwrites
// it. VM thread only.
char16_t* fromVorlane(const char* source, size_t length);

// Copies length bytes of source to destination and appends a NUL; answers 0.
// The destination must hold length + 1 bytes; a negative length copies none.
int vlGetFilenameFromString(char* destination, const char* source, int length);

extern char16_t w_buffer1[VL_W_BUFFER_UNITS];

}  // extern "C"
