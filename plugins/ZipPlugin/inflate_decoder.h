// ZipPlugin: the inflate side over plain buffers: decoding one block's
// compressed symbols with two decoding tables built by the image.
//
// What must stay true: the decoder reads only the source bytes, the two
// tables and the output already written, and writes only the output below
// its size. A symbol that needs bits past the source's end, a table lookup
// outside its table, or a match reaching before the output's first byte is
// invalid data and fails the call; then the caller keeps its stream state.
#pragma once

#include <cstdint>

namespace zip {

struct InflateState {
  uint8_t* output;
  uint32_t outputSize;
  uint32_t readLimit;        // bytes decoded so far: the next goes there
  const uint8_t* source;
  uint32_t sourceSize;
  uint32_t sourcePosition;   // the next source byte to read
  uint32_t sourceLimit;      // decoding goes on while the position is at most this
  uint32_t bitBuffer;
  uint32_t bitCount;         // at most 30: the buffer goes back into a SmallInteger
  int32_t state;             // bit 0: this is the last block
};

// A decoding table: word 0's top 8 bits give the first lookup's bits; each
// entry a leaf or a link (bits 24-31 the next lookup's bits, bits 0-15 where
// its sub-table starts, counted from 1).
struct DecodingTable {
  const uint32_t* words;
  uint32_t size;
};

// Decodes until the end-of-block symbol, the output is full or the source
// limit is passed. A match that would reach the output's last byte is left
// undecoded (the bits are given back) for the next call. Answers false on
// invalid data; the state is then not to be stored.
bool inflateBlock(InflateState& s, const DecodingTable& literals, const DecodingTable& distances);

}  // namespace zip
