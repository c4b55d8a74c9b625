// ZipPlugin: deflate's match search over hash chains with lazy matching, the
// hash-table slide, and the Huffman bit writer that sends one block.
#include "plugins/ZipPlugin/deflate_encoder.h"

#include "plugins/ZipPlugin/zip_tables.h"

namespace zip {

namespace {

// position is an absolute index into the input, not a distance; emitMatch turns it into one.
struct Match {
  uint32_t length;
  uint32_t position;
};

// Bytes past the input buffer hash as 0: no match can start there anyway.
inline uint32_t byteOrZero(const DeflateState& s, uint32_t p) { return p < s.inputSize ? s.input[p] : 0; }

// Rolls the hash on by one byte, so s.hashValue must still be that of the position before here.
// The result is not stored, which lets findMatch look ahead.
inline uint32_t hashAt(const DeflateState& s, uint32_t here) {
  return ((s.hashValue << HashShift) ^ byteOrZero(s, here + 2)) & HashMask;
}

// The old head must move into tails before it is overwritten, since that link is what chains p to
// the earlier positions with the same hash.
inline void insertPosition(DeflateState& s, uint32_t p) {
  s.hashValue = hashAt(s, p);
  s.tails[p & WindowMask] = s.heads[s.hashValue];
  s.heads[s.hashValue] = p;
}

// Equal bytes at here and matchPos, at most `available`, by the usual quick
// rejection: the bytes that would have to match to beat best are looked at
// first.
uint32_t matchLength(const DeflateState& s, uint32_t here, uint32_t matchPos, uint32_t best, uint32_t available) {
  const uint8_t* a = s.input + here;
  const uint8_t* b = s.input + matchPos;
  if (best >= available) return 0;  // cannot beat best within the input
  // best is at least 2, as deflateBlock starts from length 2, so best - 1 is a valid index; the
  // test above keeps a[best] inside the input.
  if (a[best] != b[best] || a[best - 1] != b[best - 1] || a[0] != b[0]) return 0;
  if (a[1] != b[1]) return 1;
  uint32_t length = 2;
  while (length < available && a[length] == b[length]) length++;
  return length;
}

// Returns last unchanged unless a strictly longer match turns up, so among equal lengths the
// nearest candidate, met first, wins.
Match findMatch(const DeflateState& s, uint32_t here, Match last, uint32_t chainLength, uint32_t goodMatch) {
  Match result = last;
  if (last.length >= MaxMatch) return result;
  uint32_t matchPos = s.heads[hashAt(s, here)];
  uint32_t distance = here - matchPos;
  if (matchPos >= here || distance >= WindowSize) return result;
  // While limit is 0, a link of 0 ends the chain, so position 0 can be a candidate only as a head.
  uint32_t limit = here > WindowSize ? here - WindowSize : 0;
  uint32_t best = last.length;
  uint32_t room = s.inputSize - here;
  uint32_t available = room < MaxMatch ? room : MaxMatch;
  for (;;) {
    uint32_t length = matchLength(s, here, matchPos, best, available);
    // Cuts a match that runs past the valid input: with here 100 and validEnd 104, a length of 10
    // becomes 4.
    if (here + length > s.validEnd) length = s.validEnd > here ? s.validEnd - here : 0;
    if (length == MinMatch && here - matchPos > 8192) length = 2;  // too far to pay for itself
    if (length > best) {
      result = {length, matchPos};
      best = length;
      if (best >= MaxMatch || best > goodMatch) return result;
    }
    // The count drops after a candidate is tried, so a chainLength of 1 still tries one.
    if (--chainLength == 0) return result;
    uint32_t previous = matchPos;
    matchPos = s.tails[matchPos & WindowMask];
    // Stale chain entries may point anywhere: only positions inside the
    // window and behind the last candidate are followed, so a chain ends
    // within the window whatever the tables hold.
    if (matchPos <= limit || matchPos >= previous) return result;
  }
}

// Needs a free slot in literals; deflateBlock tests for one on entry and after each symbol.
void emitLiteral(DeflateState& s, uint32_t here) {
  uint8_t literal = s.input[here];
  s.literals[s.literalCount] = literal;
  s.distances[s.literalCount] = 0;
  s.literalFrequencies[literal]++;
  s.literalCount++;
}

void emitMatch(DeflateState& s, uint32_t here, Match m) {
  uint32_t distance = here - m.position;
  s.literals[s.literalCount] = static_cast<uint8_t>(m.length - MinMatch);
  s.distances[s.literalCount] = distance;
  s.literalFrequencies[zipMatchLengthCodes[m.length - MinMatch]]++;
  uint32_t d = distance - 1;
  // The same lookup as in sendBlock, so the counts fit the codes sent. Distance 1000 gives d 999
  // and index 256 + 7 = 263.
  s.distanceFrequencies[d < 256 ? zipDistanceCodes[d] : zipDistanceCodes[256 + (d >> 7)]]++;
  s.literalCount++;
  s.matchCount++;
}

}  // namespace

// While pending is true, here is already in the hash chains and pendingMatch is its best match. On
// return, the byte at blockPosition is not yet inserted, so the next call searches it afresh.
bool deflateBlock(DeflateState& s, uint32_t lastIndex, uint32_t chainLength, uint32_t goodMatch) {
  if (s.blockPosition > lastIndex) return false;
  if (s.literalCount >= s.literalCapacity) return true;
  uint32_t here = s.blockPosition;
  bool pending = false;
  Match pendingMatch{};
  while (here <= lastIndex) {
    if (!pending) {
      // Length 2 is a starting mark below MinMatch: it is not sent as a match but makes findMatch
      // look for at least 3.
      pendingMatch = findMatch(s, here, {2, here}, chainLength, goodMatch);
      insertPosition(s, here);
      pending = true;
    }
    // Must follow the insertion of here, which the rolling hash builds on. With pendingMatch as
    // the one to beat, next is either longer or pendingMatch itself.
    Match next = findMatch(s, here + 1, pendingMatch, chainLength, goodMatch);
    if (pendingMatch.length >= next.length && pendingMatch.length >= MinMatch) {
      emitMatch(s, here, pendingMatch);
      // here is already inserted, so only the rest of the match is added: length 5 at 10 inserts
      // 11 to 14 and goes on at 15.
      for (uint32_t p = here + 1; p < here + pendingMatch.length; p++) insertPosition(s, p);
      here += pendingMatch.length;
      pending = false;
      if (s.literalCount >= s.literalCapacity) {
        s.blockPosition = here;
        return true;
      }
    } else {
      emitLiteral(s, here);
      here++;
      if (s.literalCount >= s.literalCapacity) {
        s.blockPosition = here;
        return true;
      }
      if (here <= lastIndex) {
        // next was searched for at this very position, so it becomes the pending match without a
        // second search.
        insertPosition(s, here);
        pendingMatch = next;
      } else {
        pending = false;
      }
    }
  }
  s.blockPosition = here;
  return false;
}

void deflateUpdateHashTable(uint32_t* table, uint32_t count, int32_t delta) {
  for (uint32_t i = 0; i < count; i++) {
    int32_t entry = static_cast<int32_t>(table[i]);
    // With delta 100, an entry of 250 becomes 150 and one of 60 becomes 0.
    table[i] = entry < delta ? 0 : static_cast<uint32_t>(entry - delta);
  }
}

void emitBits(BitWriter& w, uint32_t n, uint32_t v) {
  // The n < 32 test comes first because shifting a 32-bit value by 32 is undefined.
  if (n > 32 || (n < 32 && (v >> n) != 0) || w.pendingBits + n > 64) {
    w.failed = true;
    return;
  }
  // New bits go above the pending ones: 3 bits of value 5 over 6 pending make 9, of which 8 leave
  // as a byte and 1 stays.
  w.bitBuffer |= static_cast<uint64_t>(v) << w.pendingBits;
  w.pendingBits += n;
  while (w.pendingBits >= 8 && w.position < w.outputSize) {
    w.output[w.position++] = static_cast<uint8_t>(w.bitBuffer);
    w.bitBuffer >>= 8;
    w.pendingBits -= 8;
  }
}

uint32_t sendBlock(BitWriter& w, BlockSymbols& symbols, const CodeTree& literalTree, const CodeTree& distanceTree) {
  uint32_t sum = 0;
  // Adds no bits, but moves whole bytes still pending from before into the output ahead of the
  // space test.
  emitBits(w, 0, 0);
  while (symbols.position < symbols.limit && w.position + 4 < w.outputSize) {
    uint32_t literal = symbols.literals[symbols.position];
    uint32_t distance = symbols.distances[symbols.position];
    symbols.position++;
    if (distance == 0) {
      if (literal >= literalTree.size) {
        // The symbol is skipped and the loop goes on; the flag stays set, and the primitive then
        // fails without storing the new positions.
        w.failed = true;
        continue;
      }
      emitBits(w, literalTree.bitLengths[literal], literalTree.codes[literal]);
      sum += 1;
      continue;
    }
    sum += literal + MinMatch;
    uint32_t code = zipMatchLengthCodes[literal];
    if (code >= literalTree.size) {
      w.failed = true;
      continue;
    }
    emitBits(w, literalTree.bitLengths[code], literalTree.codes[code]);
    // Length codes start at 257, hence the offset. The base is subtracted from the stored length,
    // which is already less MinMatch.
    uint32_t extra = zipExtraLengthBits[code - 257];
    if (extra != 0) emitBits(w, extra, literal - zipBaseLength[code - 257]);
    uint32_t d = distance - 1;
    // Must precede the lookup, as a larger d would index past the distance codes meant for one
    // window.
    if (d >= WindowSize) {
      w.failed = true;
      continue;
    }
    uint32_t dcode = d < 256 ? zipDistanceCodes[d] : zipDistanceCodes[256 + (d >> 7)];
    if (dcode >= distanceTree.size) {
      w.failed = true;
      continue;
    }
    emitBits(w, distanceTree.bitLengths[dcode], distanceTree.codes[dcode]);
    extra = zipExtraDistanceBits[dcode];
    if (extra != 0) emitBits(w, extra, d - zipBaseDistance[dcode]);
  }
  return sum;
}

}  // namespace zip
