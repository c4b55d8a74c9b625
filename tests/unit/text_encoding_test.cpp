// The UTF-8 decoder on sequences no codec accepts, where the decoding rule
// itself decides the answer; valid text and surrogates are checked against
// Python's codecs by tests/oracle.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/text_encoding.h"

namespace {

struct DecodeCase {
  uint32_t codePoint;
  size_t consumed;
  const char* bytes;
};

TEST(TextEncoding, DecodingRuleForMalformedSequences) {
  const DecodeCase cases[] = {
      {0, 0, ""},                                  // the terminator: 0, no advance
      {0x41, 1, "A"},
      {0x00, 1, "\x80"},                           // a lone continuation byte: its low bits
      {0x3F, 1, "\xBF"},
      {0xE9, 2, "\xC3\x29"},                       // continuation bytes are not checked
      {0x82, 2, "\xE2\x82"},                       // a NUL ends the sequence early...
      {0x03, 1, "\xC3"},                           // ...and is not consumed
      {0x00, 2, "\xC0\x80"},                       // overlong forms decode by the rule
      {0x1FFFFF, 4, "\xF7\xBF\xBF\xBF"},           // beyond Unicode
      {0x3FFFFFF, 5, "\xFB\xBF\xBF\xBF\xBF"},      // five-byte lead
      {0x7FFFFFFF, 6, "\xFD\xBF\xBF\xBF\xBF\xBF"}, // six-byte lead
      {0xD800, 3, "\xED\xA0\x80"},                 // an encoded surrogate
  };
  for (const DecodeCase& c : cases) {
    uint32_t codePoint = 0xDEADBEEF;
    const char* after = vlUTF8ToUTF32Iterate(c.bytes, &codePoint);
    EXPECT_EQ(c.codePoint, codePoint) << testing::PrintToString(c.bytes);
    EXPECT_EQ(c.consumed, static_cast<size_t>(after - c.bytes)) << testing::PrintToString(c.bytes);
  }
  // Seven and eight leading ones: 6 and 7 continuation bytes, the value kept
  // in 32 bits.
  uint32_t codePoint;
  const char seven[] = "\xFE\x81\x80\x80\x80\x80\x80";
  EXPECT_EQ(seven + 7, vlUTF8ToUTF32Iterate(seven, &codePoint));
  EXPECT_EQ(0x40000000u, codePoint);
  const char eight[] = "\xFF\x80\x80\x80\x80\x80\x80\x81";
  EXPECT_EQ(eight + 8, vlUTF8ToUTF32Iterate(eight, &codePoint));
  EXPECT_EQ(1u, codePoint);
}

TEST(TextEncoding, MalformedInputConvertsWithoutReadingPastTheEnd) {
  char16_t out[8];
  // A lone continuation byte 0x80 decodes to 0 and ends the text.
  vlUTF8ToUTF16Copy(out, 8, "a\x80z");
  EXPECT_EQ(std::u16string(u"a"), out);
  // A truncated lead at the end stops at the NUL.
  vlUTF8ToUTF16Copy(out, 8, "a\xE2");
  EXPECT_EQ((std::u16string{u'a', 0x02}), out);
}

TEST(TextEncoding, CapacityZeroAndNullSources) {
  char16_t wide[2] = {u'X', u'X'};
  EXPECT_EQ(wide, vlUTF8ToUTF16Copy(wide, 0, "abc"));
  EXPECT_EQ(u'X', wide[0]) << "no room even for the terminator: nothing written";
  EXPECT_EQ(nullptr, vlUTF8ToUTF16Copy(wide, 2, nullptr));
  char narrow[2] = {'X', 'X'};
  vlUTF16ToUTF8Copy(narrow, 0, u"abc");
  EXPECT_EQ('X', narrow[0]);
  EXPECT_EQ(nullptr, vlUTF8toUTF16New(nullptr));
}

TEST(TextEncoding, NewCopyIsAllocatedAndTerminated) {
  char16_t* copy = vlUTF8toUTF16New("h\xC3\xA9llo \xF0\x9F\x98\x80");
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(std::u16string(u"h\u00E9llo \U0001F600"), copy);
  free(copy);
}

TEST(TextEncoding, FromVorlaneConvertsACountedText) {
  const char text[] = "dir/\xC3\xA9x-not-this";
  EXPECT_EQ(std::u16string(u"dir/\u00E9x"), fromVorlane(text, 7));
  EXPECT_EQ(w_buffer1, fromVorlane(text, 7));
  // A multi-byte sequence cut by the count ends where the count does.
  EXPECT_EQ(std::u16string(u"dir/\u0003"), fromVorlane(text, 5));
  // A text longer than the buffer is cut to it, terminated.
  std::string huge(VL_W_BUFFER_UNITS + 100, 'h');
  EXPECT_EQ(VL_W_BUFFER_UNITS - 1, std::u16string(fromVorlane(huge.data(), huge.size())).size());
}

TEST(TextEncoding, FilenameFromCountedString) {
  char out[8];
  memset(out, 'X', sizeof out);
  EXPECT_EQ(0, vlGetFilenameFromString(out, "abcdef", 3));
  EXPECT_STREQ("abc", out);
  EXPECT_EQ(0, vlGetFilenameFromString(out, "abcdef", -4));
  EXPECT_STREQ("", out);
}

}  // namespace
