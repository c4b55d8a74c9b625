// ZipPlugin's loops on plain buffers against zlib: the checksums on random
// and edge inputs; the match search and block output (fixed codes) inflated
// by zlib; zlib's fixed-code and stored data inflated by the decoder with
// tables built here as the kernel builds them; the format's edge cases; and
// the decoder refusing data that would take it outside its buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "plugins/ZipPlugin/checksums.h"
#include "plugins/ZipPlugin/deflate_encoder.h"
#include "plugins/ZipPlugin/inflate_decoder.h"
#include "plugins/ZipPlugin/zip_tables.h"
#include "tests/unit/inflate_test_tables.h"

namespace {

using Bytes = std::vector<uint8_t>;
using inflate_tables::decodingTable;
using inflate_tables::distanceValues;
using inflate_tables::fixedLiteralLengths;
using inflate_tables::literalValues;

// Sets the zip loops against zlib in both directions. For deflate, a Deflater lends its vectors to
// a DeflateState, deflateBlock fills the symbol arrays, sendBlock writes them as fixed codes and
// zlib inflates the result. For inflate, zlib packs the data and inflateBlock decodes the symbols,
// while Inflater reads block headers and stored blocks from the same bit buffer. The states hold
// bare pointers into the vectors, so a vector that is resized must have its pointer and size set
// again. Generated inputs depend only on their size and seed, so a failure repeats.
Bytes randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
  return b;
}

Bytes textBytes(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "deflate ", "stream ", "window ", "of ", "and ", "match ", "literal ",
                                "code ", "block ", "tree ", "a ", "hash ", "chain ", "length\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 15];
  // Cuts the last word so that the text has exactly n bytes.
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// A prefix of a de Bruijn sequence of order 3 over 32 letters: no 3 bytes
// repeat, so it offers the match search nothing.
Bytes withoutRepeats(size_t n) {
  Bytes out;
  std::vector<int> a(8, 0);
  // Walks the digits a[1] to a[3] in lexicographic order, with p as the period of the digits so
  // far. a[0] stays 0 and is what a[1] is first copied from.
  std::function<void(int, int)> db = [&](int t, int p) {
    if (out.size() >= n) return;
    if (t > 3) {
      // Only a period that divides 3 is put out, and just once: 1 byte for p = 1, 3 bytes for p =
      // 3, nothing for p = 2. The bytes lie in 0xC0 to 0xDF, so none equals a letter of "abc".
      if (3 % p == 0)
        for (int j = 1; j <= p; j++) out.push_back(static_cast<uint8_t>(0xC0 + a[static_cast<size_t>(j)]));
      return;
    }
    a[static_cast<size_t>(t)] = a[static_cast<size_t>(t - p)];
    db(t + 1, p);
    // Any digit above the one a period back breaks the repetition, so the period becomes t itself.
    for (int j = a[static_cast<size_t>(t - p)] + 1; j < 32; j++) {
      a[static_cast<size_t>(t)] = j;
      db(t + 1, t);
    }
  };
  db(1, 1);
  // The last group can run up to two bytes past n. The whole sequence has 32 * 32 * 32 = 32768
  // bytes; a larger n would be filled up with zeros, which do repeat.
  out.resize(n);
  return out;
}

// ---- Checksums --------------------------------------------------------------------------------

TEST(ZipChecksums, EqualZlibsOnRandomAndEdgeInputs) {
  // 5552 is the most bytes Adler-32 can add up in 32 bits before its sums must be reduced modulo
  // 65521, so the sizes step around it and its double.
  const size_t sizes[] = {0, 1, 2, 3, 255, 256, 5551, 5552, 5553, 11104, 32768, 65535, 65536, 65537, 100003};
  for (size_t size : sizes) {
    for (const Bytes& data : {randomBytes(size, static_cast<uint32_t>(size)), Bytes(size, 0xFF), Bytes(size, 0)}) {
      // For size 0 the pointer may be null. zlib then answers its start values, 0 and 1, which is
      // also what an empty range leaves here.
      const uint8_t* p = data.data();
      // updateCrc32 works on the inverted register and leaves both inversions to the caller,
      // whereas zlib's crc32 does them inside.
      uint32_t crc = zip::updateCrc32(0xFFFFFFFFu, p, size) ^ 0xFFFFFFFFu;
      EXPECT_EQ(crc32(0, p, static_cast<uInt>(size)), crc) << size;
      EXPECT_EQ(adler32(1, p, static_cast<uInt>(size)), zip::updateAdler32(1, p, size)) << size;
      // Two consecutive ranges give what one over both gives.
      size_t half = size / 3;
      // The register goes into the second call as it came out of the first and is inverted once,
      // at the end. For sizes 1 and 2 a third is 0, so an empty first range is covered as well.
      uint32_t split = zip::updateCrc32(zip::updateCrc32(0xFFFFFFFFu, p, half), p + half, size - half);
      EXPECT_EQ(crc, split ^ 0xFFFFFFFFu) << size;
      EXPECT_EQ(zip::updateAdler32(1, p, size), zip::updateAdler32(zip::updateAdler32(1, p, half), p + half,
                                                                    size - half)) << size;
    }
  }
}

// ---- Deflate: the match search and block output --------------------------------------------

// Canonical codes of the lengths, bit-reversed for output least significant bit first.
std::vector<uint32_t> reversedCodes(const std::vector<uint32_t>& lengths) {
  uint32_t count[16] = {}, next[16] = {};
  for (uint32_t l : lengths)
    if (l) count[l]++;
  uint32_t code = 0;
  // The first code of each length follows from the counts of the shorter ones. The fixed literal
  // lengths have 24 codes of 7 bits and 152 of 8, so 7 bits start at 0, 8 bits at (0 + 24) * 2 =
  // 0x30 and 9 bits at (48 + 152) * 2 = 0x190.
  for (int bits = 1; bits < 16; bits++) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++) {
    uint32_t l = lengths[s];
    // A symbol of length 0 does not occur; it keeps code 0 and takes no number from the sequence.
    if (l == 0) continue;
    uint32_t c = next[l]++, r = 0;
    // Bit i moves to place l - 1 - i: the 8-bit code of 'A', 0x71 or 01110001, becomes 10001110 or
    // 0x8E.
    for (uint32_t i = 0; i < l; i++) r |= ((c >> i) & 1) << (l - 1 - i);
    codes[s] = r;
  }
  return codes;
}

// The buffers of one deflate stream, as the kernel's DeflateStream holds them.
struct Deflater {
  Bytes input;
  std::vector<uint32_t> heads = std::vector<uint32_t>(zip::HashTableSize);
  std::vector<uint32_t> tails = std::vector<uint32_t>(zip::HashTableSize);
  Bytes literals;
  std::vector<uint32_t> distances;
  std::vector<uint32_t> literalFreqs = std::vector<uint32_t>(zip::LiteralLengthCodes);
  std::vector<uint32_t> distanceFreqs = std::vector<uint32_t>(zip::DistanceCodes);
  // Zeroed, so a new stream starts at position 0 with no symbols collected. The constructor makes
  // it point into this object's own vectors, so a copied Deflater would still work on the
  // original's.
  zip::DeflateState s{};

  Deflater(const Bytes& in, uint32_t capacity) : input(in), literals(capacity), distances(capacity) {
    s.input = input.data();
    s.inputSize = static_cast<uint32_t>(input.size());
    s.validEnd = s.inputSize;
    s.heads = heads.data();
    s.tails = tails.data();
    s.literals = literals.data();
    // One capacity serves both arrays, because symbol i is the pair literals[i] and distances[i].
    s.literalCapacity = capacity;
    s.distances = distances.data();
    s.literalFrequencies = literalFreqs.data();
    s.distanceFrequencies = distanceFreqs.data();
  }
};

// Raw deflate data of the input in fixed-code blocks of at most `capacity`
// symbols; every block's symbols go out through writers of `room` bytes
// more at a time, as the kernel grows its output when the module stops.
Bytes deflateWithFixedCodes(const Bytes& input, uint32_t chain, uint32_t good, uint32_t capacity, uint32_t room) {
  Deflater d(input, capacity);
  std::vector<uint32_t> litLengths = fixedLiteralLengths(), litCodes = reversedCodes(litLengths);
  // Thirty codes of equal length are simply the numbers 0 to 29 in 5 bits, reversed.
  std::vector<uint32_t> distLengths(30, 5), distCodes = reversedCodes(distLengths);
  zip::CodeTree literalTree{litLengths.data(), litCodes.data(), 288};
  zip::CodeTree distanceTree{distLengths.data(), distCodes.data(), 30};
  // A fixed literal takes at most 9 bits and a block adds 3 bits of header and 7 of end code. Two
  // literals in a block of their own thus need 28 bits, under the 32 kept for them.
  Bytes out(input.size() * 2 + 64);
  zip::BitWriter w{out.data(), 0, 0, 0, 0, false};
  bool full = true;
  while (full) {
    // True means the block filled up before the input ended. Empty input must not get here, since
    // size() - 1 would wrap around; it still goes through the loop once and gives an empty final
    // block.
    full = !input.empty() && zip::deflateBlock(d.s, static_cast<uint32_t>(input.size() - 1), chain, good);
    w.outputSize = static_cast<uint32_t>(out.size());
    // The header: one bit that is 1 on the last block, then the block type in two bits, where 1
    // stands for fixed codes.
    zip::emitBits(w, 1, full ? 0 : 1);
    zip::emitBits(w, 2, 1);
    zip::BlockSymbols symbols{d.literals.data(), d.distances.data(), 0, d.s.literalCount};
    uint32_t sum = 0;
    while (symbols.position < symbols.limit) {
      // sendBlock stops when the room runs out and leaves symbols.position at the first symbol not
      // yet sent, from where the next pass goes on. The room must let at least one symbol through
      // each time, or this loop would not end.
      w.outputSize = std::min(static_cast<uint32_t>(out.size()), w.position + room);
      sum += zip::sendBlock(w, symbols, literalTree, distanceTree);
    }
    // The loop above may have left the limit right behind the last symbol, so it is opened again
    // for the end code.
    w.outputSize = static_cast<uint32_t>(out.size());
    zip::emitBits(w, litLengths[256], litCodes[256]);
    EXPECT_FALSE(w.failed);
    (void)sum;
    // The next block fills the arrays from the start again. The frequencies keep adding up, which
    // does no harm because fixed codes do not depend on them.
    d.s.literalCount = 0;
    d.s.matchCount = 0;
  }
  // Zero bits complete the last byte so that w.position counts it: 3 pending bits get 5 more, and
  // a full byte gets none.
  zip::emitBits(w, (8 - w.pendingBits % 8) % 8, 0);
  out.resize(w.position);
  return out;
}

Bytes zlibRawInflate(const Bytes& data, size_t expected) {
  // The spare byte lets output that is too long by one show up as a difference instead of merely
  // running out of room.
  Bytes out(expected + 1);
  z_stream z{};
  // Negative window bits select raw deflate data, with no zlib header or checksum, and a 32 KB
  // window.
  EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&z, Z_FINISH);
  EXPECT_EQ(Z_STREAM_END, status);
  EXPECT_EQ(0u, z.avail_in) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(ZipDeflate, OutputInflatesWithZlibByteForByte) {
  struct Case {
    const char* name;
    Bytes input;
    uint32_t chain, good, capacity, room;
  };
  // The numbers are chain, good, capacity and room. Capacities of 1000 and 2 split the input into
  // many blocks, so matches can reach back into earlier ones; rooms of 5 and 7 make sendBlock stop
  // and resume often.
  const Case cases[] = {
      {"empty", {}, 128, 128, 16384, 64},
      {"one byte", {'x'}, 128, 128, 16384, 64},
      {"three bytes", {'a', 'b', 'a'}, 128, 128, 16384, 64},
      {"text", textBytes(60000, 1), 128, 128, 16384, 5},
      {"text, fast", textBytes(60000, 2), 4, 8, 16384, 64},
      {"text, thorough, small blocks", textBytes(65535, 3), 4096, 258, 1000, 7},
      {"random", randomBytes(20000, 4), 128, 128, 16384, 64},
      {"few letters", randomBytes(30000, 5, 3), 256, 128, 4096, 64},
      {"one long run", Bytes(40000, 'q'), 128, 128, 16384, 64},
      {"block limit", textBytes(258 * 3 + 1, 6), 128, 128, 2, 64},
  };
  for (const Case& c : cases) {
    Bytes packed = deflateWithFixedCodes(c.input, c.chain, c.good, c.capacity, c.room);
    EXPECT_EQ(c.input, zlibRawInflate(packed, c.input.size())) << c.name;
  }
}

TEST(ZipDeflate, ShortMatchesFarAwayAreNotWorthTaking) {
  // "abc", filler that repeats nothing, "abc" again at the distance.
  struct Case {
    bool taken;
    uint32_t distance;
  };
  // Distances from 8193 on need 12 extra bits instead of 11, and a match of three bytes is given
  // up exactly there.
  for (const Case& c : {Case{true, 8192}, Case{false, 8193}, Case{true, 100}}) {
    Bytes input{'a', 'b', 'c'};
    // The first "abc" takes three bytes of the distance, so for 8192 there are 8189 bytes of
    // filler.
    Bytes filler = withoutRepeats(c.distance - 3);
    input.insert(input.end(), filler.begin(), filler.end());
    input.insert(input.end(), {'a', 'b', 'c'});
    // The capacity exceeds the input, so the block cannot fill up and deflateBlock answers false.
    Deflater d(input, 65536);
    EXPECT_FALSE(zip::deflateBlock(d.s, static_cast<uint32_t>(input.size() - 1), 4096, 258));
    EXPECT_EQ(c.taken ? 1u : 0u, d.s.matchCount) << c.distance;
    if (c.taken) {
      // The second "abc" ends the input, so its match is the last symbol.
      EXPECT_EQ(c.distance, d.distances[d.s.literalCount - 1]);
      EXPECT_EQ(0, d.literals[d.s.literalCount - 1]) << "length 3";
    }
  }
}

TEST(ZipDeflate, LongestMatchTakesCode284WithAllExtraBitsSet) {
  Bytes input(300, 'q');
  Deflater d(input, 100);
  EXPECT_FALSE(zip::deflateBlock(d.s, 299, 4096, 258));
  // 'q', then a match of 258 at distance 1, then the rest.
  EXPECT_EQ('q', d.literals[0]);
  // Lengths are stored less 3, so 258 becomes 255.
  EXPECT_EQ(255, d.literals[1]);
  EXPECT_EQ(1u, d.distances[1]);
  EXPECT_EQ(1u, d.literalFreqs[284]);
  EXPECT_EQ(0u, d.literalFreqs[285]);
  // Deflate also has code 285 for a length of 258. Here it goes out as code 284, whose base of 224
  // leaves 255 - 224 = 31, all five extra bits set.
  EXPECT_EQ(31, 255 - zip::zipBaseLength[284 - 257]);

  // A block position past lastIndex answers at once and touches nothing.
  Deflater idle(input, 100);
  idle.s.blockPosition = 200;
  EXPECT_FALSE(zip::deflateBlock(idle.s, 199, 4096, 258));
  EXPECT_EQ(0u, idle.s.literalCount);
  EXPECT_EQ(std::vector<uint32_t>(zip::HashTableSize), idle.heads);
}

TEST(ZipDeflate, HashTableSlideLowersEntriesAndClearsOldOnes) {
  std::vector<uint32_t> table{40000, 100, 32768, 0, 65535};
  // Each entry drops by 32768 and stops at 0: 40000 becomes 7232, while 100 and 32768 itself both
  // end as 0.
  zip::deflateUpdateHashTable(table.data(), 5, 32768);
  EXPECT_EQ((std::vector<uint32_t>{7232, 0, 0, 0, 32767}), table);
}

TEST(ZipDeflate, StaysInsideItsBuffersWhateverTheTablesHold) {
  // Chains the image could have damaged: entries ahead of the position, far
  // beyond the input, and a cycle. The search must end and stay inside.
  Bytes input = textBytes(5000, 7);
  Deflater d(input, 8192);
  for (size_t i = 0; i < zip::HashTableSize; i++) {
    d.heads[i] = static_cast<uint32_t>(i % 3 == 0 ? 0xFFFFFFF0u : i % 3 == 1 ? 4000 : i);
    d.tails[i] = static_cast<uint32_t>((i * 7919) % 70000);
  }
  // Positions 10 and 11 name each other as the one before, the cycle mentioned above.
  d.tails[10] = 11;
  d.tails[11] = 10;
  d.s.validEnd = 4990;  // the collection holds more than the valid input
  // With a chain limit this high, the limit cannot be what ends the search in practice.
  EXPECT_FALSE(zip::deflateBlock(d.s, 4999, 0xFFFFFFFFu, 258));
  uint32_t covered = 0;
  for (uint32_t i = 0; i < d.s.literalCount; i++) {
    // A symbol with distance 0 is one literal byte; otherwise the literal slot holds the match
    // length less 3.
    uint32_t length = d.distances[i] == 0 ? 1 : d.literals[i] + 3u;
    if (d.distances[i] != 0) {
      // Covered counts the bytes the symbols before this one stand for, so a larger distance would
      // point before the start.
      EXPECT_LE(d.distances[i], covered) << "a match from before the input";
      EXPECT_EQ(0, memcmp(&input[covered], &input[covered - d.distances[i]], length));
    }
    covered += length;
  }
  // The symbols must account for the input up to index 4999, including the ten bytes from validEnd
  // on.
  EXPECT_EQ(5000u, covered);
}

TEST(ZipDeflate, BitWriterRefusesValuesWiderThanTheirBits) {
  Bytes out(16);
  zip::BitWriter w{out.data(), 16, 0, 0, 0, false};
  zip::emitBits(w, 3, 5);
  zip::emitBits(w, 5, 0x1F);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(0xFDu, out[0]);  // 101 then 11111, least significant first
  // The value 4 needs three bits. The writer is marked as failed and the position stays at 1, so
  // nothing of it reaches the output.
  zip::emitBits(w, 2, 4);
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(1u, w.position);
  zip::BitWriter wide{out.data(), 16, 0, 0, 0, false};
  zip::emitBits(wide, 33, 1);
  EXPECT_TRUE(wide.failed);
}

// ---- Inflate ----------------------------------------------------------------------------------

// Codes of the given lengths, each sent most significant bit first.
Bytes packCodes(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  Bytes out;
  uint32_t count = 0;
  for (auto [code, length] : codes)
    for (uint32_t k = length; k-- > 0;) {
      if (count % 8 == 0) out.push_back(0);
      // Bytes fill from bit 0 upwards while each code is taken from its top bit, so the code 0x71
      // in 8 bits gives the byte 0x8E, as reversedCodes does.
      out.back() = static_cast<uint8_t>(out.back() | (((code >> k) & 1) << (count % 8)));
      count++;
    }
  return out;
}

struct Inflater {
  Bytes source, output;
  zip::InflateState s{};
  // The pointers refer to this object's own vectors; whoever resizes or replaces one sets them
  // again.
  Inflater(const Bytes& src, size_t outputSize) : source(src), output(outputSize) {
    s.output = output.data();
    s.outputSize = static_cast<uint32_t>(output.size());
    s.source = source.data();
    s.sourceSize = static_cast<uint32_t>(source.size());
    s.sourceLimit = s.sourceSize;
  }
  // Takes n bits, the first one read being the lowest, from the same buffer the decoder uses, so
  // both can take turns on one stream. n must stay below 32 for the shift to be defined, and at()
  // throws when the source runs out.
  uint32_t bits(uint32_t n) {
    while (s.bitCount < n) {
      s.bitBuffer |= uint32_t{source.at(s.sourcePosition++)} << s.bitCount;
      s.bitCount += 8;
    }
    uint32_t v = s.bitBuffer & ((1u << n) - 1);
    s.bitBuffer >>= n;
    s.bitCount -= n;
    return v;
  }
};

// zlib's fixed-code data (stored blocks where zlib prefers them) inflated
// block by block: headers and stored blocks here, the symbols by the decoder.
Bytes inflateFixedOrStored(const Bytes& data, size_t expected, size_t outputRoom) {
  std::vector<uint32_t> lit = decodingTable(fixedLiteralLengths(), literalValues());
  std::vector<uint32_t> dist = decodingTable(std::vector<uint32_t>(30, 5), distanceValues());
  zip::DecodingTable literals{lit.data(), static_cast<uint32_t>(lit.size())};
  zip::DecodingTable distances{dist.data(), static_cast<uint32_t>(dist.size())};
  Inflater in(data, outputRoom);
  Bytes whole;
  for (bool final = false; !final;) {
    final = in.bits(1) == 1;
    uint32_t type = in.bits(2);
    if (type == 0) {
      // Bytes are loaded whole, so the remainder modulo 8 is the unread part of the current byte,
      // which a stored block skips.
      in.bits(in.s.bitCount % 8);
      uint32_t length = in.bits(16);
      // A stored block gives its length twice, the second time with all 16 bits inverted.
      EXPECT_EQ(length ^ 0xFFFF, in.bits(16));
      for (uint32_t i = 0; i < length; i++) {
        // Growing may move the storage, so the pointer and size in the state are renewed with it.
        // Doubling needs an outputRoom of at least 1.
        if (in.s.readLimit == in.s.outputSize) in.output.resize(in.output.size() * 2), in.s.output = in.output.data(),
                                                in.s.outputSize = static_cast<uint32_t>(in.output.size());
        in.output[in.s.readLimit++] = static_cast<uint8_t>(in.bits(8));
      }
      continue;
    }
    EXPECT_EQ(1u, type);
    // Bit 0 marks the final block and bit 1 says that the block still has symbols to decode.
    in.s.state = (final ? 1 : 0) | 2;
    while (in.s.state & 2) {
      EXPECT_TRUE(zip::inflateBlock(in.s, literals, distances));
      // Success with bit 1 still set means the output was too small, not that the block ended:
      // after growing, the decoder goes on where it stopped.
      if (in.s.state & 2) {
        in.output.resize(in.output.size() * 2);
        in.s.output = in.output.data();
        in.s.outputSize = static_cast<uint32_t>(in.output.size());
      }
    }
  }
  // readLimit is the number of bytes produced so far; the rest of the vector is only room.
  whole.assign(in.output.begin(), in.output.begin() + in.s.readLimit);
  EXPECT_EQ(expected, whole.size());
  return whole;
}

Bytes zlibRawDeflate(const Bytes& input, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy));
  // Twice the input and 1024 more is enough for one call with Z_FINISH to complete the stream,
  // which the check for Z_STREAM_END relies on.
  Bytes out(input.size() * 2 + 1024);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ZipInflate, InflatesZlibsFixedCodeDataAtEveryLevel) {
  const Bytes inputs[] = {{}, {'z'}, textBytes(50000, 8), Bytes(3000, 'A'), randomBytes(5000, 9, 4),
                          randomBytes(3000, 10)};
  for (const Bytes& input : inputs)
    for (int level = 0; level <= 9; level++)
      for (size_t room : {size_t{16}, input.size() + 1}) {
        // Z_FIXED keeps zlib from sending dynamic codes, which the helper does not read, and level
        // 0 gives stored blocks. The room of 16 makes the longer inputs go through the growing
        // path.
        Bytes packed = zlibRawDeflate(input, level, Z_FIXED);
        EXPECT_EQ(input, inflateFixedOrStored(packed, input.size(), room)) << input.size() << " at " << level;
      }
}

TEST(ZipInflate, EndOfBlockMatchesAndTheOutputsEdge) {
  std::vector<uint32_t> lit = decodingTable(fixedLiteralLengths(), literalValues());
  std::vector<uint32_t> dist = decodingTable(std::vector<uint32_t>(30, 5), distanceValues());
  zip::DecodingTable literals{lit.data(), static_cast<uint32_t>(lit.size())};
  zip::DecodingTable distances{dist.data(), static_cast<uint32_t>(dist.size())};
  // 'A', then length 10 at distance 1, then the end of the block, in fixed
  // codes (written most significant bit first, as deflate sends codes).
  Bytes packed = packCodes({{0x30 + 'A', 8}, {264 - 256, 7}, {0, 5}, {0, 7}});
  Inflater in(packed, 64);
  // Bit 2 is set as well, to see that the end of the block clears it along with bit 1.
  in.s.state = 2 | 4 | 1;
  ASSERT_TRUE(zip::inflateBlock(in.s, literals, distances));
  EXPECT_EQ(1, in.s.state) << "bit 0 kept, the others cleared";
  // One literal and ten copies of it; the match overlaps its own output, so it has to be copied
  // byte by byte from the front.
  EXPECT_EQ(Bytes(11, 'A'), Bytes(in.output.begin(), in.output.begin() + in.s.readLimit));

  // With room for only 11 bytes the match would reach the last one: it is
  // given back undecoded, bits and source position as before its code.
  Inflater tight(packed, 11);
  tight.s.state = 2;
  ASSERT_TRUE(zip::inflateBlock(tight.s, literals, distances));
  EXPECT_EQ(1u, tight.s.readLimit);
  EXPECT_EQ(2, tight.s.state & 2) << "the block goes on";
  Inflater literalOnly(packed, 64);
  // Reads only the 8 bits of 'A', which is the state to return to: one source byte used and
  // nothing left in the bit buffer. Bytes the decoder had loaded ahead for the match must
  // therefore go back to the source.
  literalOnly.bits(8);
  EXPECT_EQ(literalOnly.s.sourcePosition, tight.s.sourcePosition);
  EXPECT_EQ(literalOnly.s.bitCount, tight.s.bitCount);
  EXPECT_EQ(literalOnly.s.bitBuffer, tight.s.bitBuffer);
}

TEST(ZipInflate, RefusesDataThatWouldLeaveItsBuffers) {
  std::vector<uint32_t> lit = decodingTable(fixedLiteralLengths(), literalValues());
  std::vector<uint32_t> dist = decodingTable(std::vector<uint32_t>(30, 5), distanceValues());
  Bytes text = textBytes(20000, 11);
  Bytes packed = zlibRawDeflate(text, 6, Z_FIXED);
  struct Case {
    const char* what;
    // Gets the decoder's state and this case's own copies of the literal and distance tables, in
    // that order.
    std::function<void(Inflater&, std::vector<uint32_t>&, std::vector<uint32_t>&)> damage;
  };
  // A table's entry 0 holds the width of the first lookup in its top byte, and a link holds the
  // width of the next lookup there and its position below. The bytes 0x40, 0x02 read from the
  // lowest bit give 0000001, then 00100 and a 0: length 3 at distance 5 with no output yet.
  const Case cases[] = {
      {"the source ends inside a symbol", [](Inflater& in, auto&, auto&) { in.s.sourceSize /= 2; }},
      {"a match before the first byte",
       [](Inflater& in, auto&, auto&) {
         // length code 257 (0000001), distance code 4 (00100, one extra bit 0): nothing decoded yet
         in.source = {0x40, 0x02, 0x00, 0x00};
         // The assignment may have moved the bytes, and the three header bits already taken came
         // from the old ones, so the whole reading state starts over.
         in.s.source = in.source.data();
         in.s.sourceSize = 4;
         in.s.sourcePosition = 0;
         in.s.bitBuffer = 0;
         in.s.bitCount = 0;
       }},
      {"a link to position 0", [](Inflater&, auto& l, auto&) { l[1] = l[2] = (1u << 24) | 0; }},
      {"a link past the table", [](Inflater&, auto& l, auto&) { l[1] = l[2] = (1u << 24) | 60000; }},
      {"a lookup of more than 16 bits", [](Inflater&, auto& l, auto&) { l[0] = 17u << 24; }},
      {"a table shorter than its first lookup", [](Inflater&, auto& l, auto&) { l.resize(3); }},
      {"an empty distance table", [](Inflater&, auto&, auto& d) { d.clear(); }},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> l = lit, d = dist;
    Inflater in(packed, text.size() + 1);
    // Skips the final bit and the block type, since inflateBlock starts at the first symbol; the
    // state of 3 says final block, symbols to come.
    in.bits(3);
    in.s.state = 3;
    c.damage(in, l, d);
    // Built after the damage, so that the decoder is told the shortened or empty size.
    zip::DecodingTable literals{l.data(), static_cast<uint32_t>(l.size())};
    zip::DecodingTable distances{d.data(), static_cast<uint32_t>(d.size())};
    // The output has room for the whole text, so a stop for lack of room, which answers true,
    // cannot be mistaken for a refusal.
    EXPECT_FALSE(zip::inflateBlock(in.s, literals, distances)) << c.what;
  }
}

}  // namespace
