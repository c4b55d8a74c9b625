// ZipPlugin: the deflate side over plain buffers: the match search over hash
// chains with lazy evaluation, the sliding of the hash tables, and the bit
// writer that sends a block's symbols with the image's code trees.
//
// What must stay true: nothing here reads or writes outside the buffers it is
// given. The match comparison stops at the end of the input buffer (bytes
// past it never match), the hash treats bytes past it as 0, and a chain
// entry that does not lie behind the previous candidate ends the chain (so
// a chain ends after at most a window's steps, whatever the tables hold). The
// caller checks table sizes (heads and tails HashTableSize words, the
// frequency tables LiteralLengthCodes and DistanceCodes words, distances at
// least as many as the literals) before calling.
#pragma once

#include <cstdint>

namespace zip {

// One call's view of a deflate stream's state.
struct DeflateState {
  const uint8_t* input;
  uint32_t inputSize;        // bytes in the input buffer
  uint32_t validEnd;         // the stream's position: matches end here
  uint32_t* heads;
  uint32_t* tails;
  uint32_t hashValue;
  uint32_t blockPosition;    // the next byte to process
  uint8_t* literals;
  uint32_t literalCapacity;
  uint32_t* distances;
  uint32_t* literalFrequencies;
  uint32_t* distanceFrequencies;
  uint32_t literalCount;
  uint32_t matchCount;
};

// Processes input from blockPosition up to lastIndex (inclusive; the caller
// guarantees lastIndex < inputSize). Answers true when the block is full and
// must be sent before going on, false when all input up to lastIndex is done.
bool deflateBlock(DeflateState& s, uint32_t lastIndex, uint32_t chainLength, uint32_t goodMatch);

// Lowers every entry by delta; entries below delta (compared signed) become 0.
void deflateUpdateHashTable(uint32_t* table, uint32_t count, int32_t delta);

// The encoder's output and pending bits. The buffer is wider than any
// symbol's bits so that nothing is lost while the output is full.
struct BitWriter {
  uint8_t* output;
  uint32_t outputSize;
  uint32_t position;
  uint64_t bitBuffer;
  uint32_t pendingBits;
  bool failed;
};

// A code tree: bit lengths and (bit-reversed) codes, size entries each.
struct CodeTree {
  const uint32_t* bitLengths;
  const uint32_t* codes;
  uint32_t size;
};

// A block's symbols: literal or length - 3 bytes, and distances (0 for a
// literal); position..limit are still to be sent.
struct BlockSymbols {
  const uint8_t* literals;
  const uint32_t* distances;
  uint32_t position;
  uint32_t limit;
};

// Emits n bits of value v, least significant first; records a failure (and
// emits nothing) unless v < 2^n and the bits fit the writer's buffer.
void emitBits(BitWriter& w, uint32_t n, uint32_t v);

// Sends symbols until all are sent or fewer than 5 output bytes remain;
// answers the number of input bytes the sent symbols stand for. A symbol the
// trees cannot code records a failure in the writer.
uint32_t sendBlock(BitWriter& w, BlockSymbols& symbols, const CodeTree& literalTree, const CodeTree& distanceTree);

}  // namespace zip
