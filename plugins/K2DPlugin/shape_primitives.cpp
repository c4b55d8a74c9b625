// K2D primitives that add shapes, fills and external edges while the engine
// accepts them: argument checks, point lists, run-length lists of compressed
// shapes, and the failure codes of each.
#include "plugins/K2DPlugin/primitive_support.h"

using namespace k2d;

namespace {

// Shapes, fills and external edges are taken in this state alone; once processing starts these
// primitives fail.
constexpr uint32_t accepting = onlyState(stateAccepting);

// The point list forms: an Array of Points, or Words of one or two words a
// point.
enum ListKind { listNone, listPoints, listShort, listLong };

// Decides the form from the class and the size alone: for 6 points an Array must have 6 slots,
// while Words of 6 are packed and Words of 12 hold a word for each coordinate. A negative count
// matches no form. With 0 points an empty Words object counts as packed.
ListKind pointListKind(vlInt points, int64_t nPoints) {
  if (vm().isImmediate(points) || nPoints < 0) return listNone;
  vlInt size = vm().slotSizeOf(points);
  if (vm().isArray(points)) return size == nPoints ? listPoints : listNone;
  if (vm().isWords(points)) {
    if (size == nPoints) return listShort;
    if (size == 2 * nPoints) return listLong;
  }
  return listNone;
}

// The upper half is dropped and bit 15 becomes the sign: 0xFFFE gives -2.
inline int32_t signed16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }

// Point i of a list, untransformed; false for a bad Point in an Array.
bool rawPointAt(vlInt points, ListKind kind, int64_t i, int32_t* xy) {
  if (kind == listPoints) return loadPoint(vm().fetchPointerofObject(static_cast<vlInt>(i), points), &xy[0], &xy[1]);
  const uint32_t* words = static_cast<const uint32_t*>(vm().firstIndexableField(points));
  if (kind == listShort) {
    // x is in the low half and y in the high half of the word, so 0xFFFE0003 is the point 3, -2.
    xy[0] = signed16(words[i]);
    xy[1] = signed16(words[i] >> 16);
  } else {
    xy[0] = signed16(words[2 * i]);
    xy[1] = signed16(words[2 * i + 1]);
  }
  return true;
}

// The fills of a shape primitive: converted (3), checked (117), then
// colour-transformed; a colour that stops the engine fails with 104.
bool checkFills(uint32_t* fills, int n) {
  for (int i = 0; i < n; i++)
    if (!isValidFill(fills[i])) return failWith(failBadFill);
  // A second loop, so that no colour is transformed until the whole set has passed the check.
  // transformColor can itself stop the engine, hence the test after it.
  for (int i = 0; i < n; i++) fills[i] = transformColor(fills[i]);
  if (engineStopped) return failWith(failStopped);
  return true;
}

// Converts points in the order of oops. Lines and curves ask for transformed points here, whereas
// rectangles and ovals pass their corners on untransformed.
bool loadPointArgs(const vlInt* oops, int n, int32_t (*xy)[2], bool transform) {
  for (int i = 0; i < n; i++) {
    if (!loadPoint(oops[i], &xy[i][0], &xy[i][1])) return failWith(failBadPoint);
    if (transform) transformPoint(xy[i]);
  }
  return true;
}

// Common ending of the shape primitives. A stopped engine fails without answerReceiver, so the
// object count is not written back here and a half-added shape is not recorded in the header.
void finishShape(vlInt nArgs, bool flush) {
  if (engineStopped) {
    // Gives up whatever the interrupted work left between hBufferEnd and the buffer's end.
    hw(hBufferEnd) = hw(hBufferSize);
    failStoppedWith(failStopped);
    return;
  }
  if (flush) hw(hNeedsFlush) = 1;
  answerReceiver(nArgs);
}

// Rectangle and oval: origin, corner, fill, border width, border fill.
void addBox(bool oval) {
  if (vm().methodArgumentCount() != 5) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  uint32_t fills[2];
  int32_t borderWidth;
  // The arguments are converted before the engine is loaded, so a bad number is reported ahead of
  // a wrong state.
  if (!fillArgument(vm().stackValue(2), &fills[0]) || !intArgument(vm().stackValue(1), &borderWidth) ||
      !fillArgument(vm().stackValue(0), &fills[1]))
    return;
  if (!loadEngine(5, accepting) || !checkFills(fills, 2)) return;
  // A fill of 0 means none. With no interior and no visible border there is nothing to add, and
  // the primitive succeeds without changing the shapes. The test follows checkFills, so it sees
  // the transformed colours.
  if (fills[0] == 0 && (fills[1] == 0 || borderWidth <= 0)) {
    answerReceiver(5);
    return;
  }
  // The room is asked for in one go before anything is added: 64 words for a rectangle, 256 for an
  // oval, whose outline is made of curves.
  if (!freeWordsBeyondUsed(oval ? 256 : 64)) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  vlInt oops[2] = {vm().stackValue(4), vm().stackValue(3)};
  int32_t p[2][2];
  if (!loadPointArgs(oops, 2, p, false)) return;
  if (oval) {
    loadOval(p[0], p[1], fills[0], borderWidth, fills[1]);
  } else {
    loadRect(p[0], p[1], fills[0], borderWidth, fills[1]);
  }
  finishShape(5, true);
}

// Bezier shape and polygon arguments: points, n, fill, width, line fill.
struct ListShape {
  vlInt points;
  ListKind kind;
  // n counts items, not points: corners for a polygon, curve segments of three points for a Bezier
  // shape.
  int32_t n, width;
  uint32_t fill, lineFill;
};

bool listShapeArguments(int perItem, ListShape* s) {
  if (vm().methodArgumentCount() != 5) return failWith(failArgCount);
  s->points = vm().stackValue(4);
  if (!intArgument(vm().stackValue(3), &s->n) || !fillArgument(vm().stackValue(2), &s->fill) ||
      !intArgument(vm().stackValue(1), &s->width) || !fillArgument(vm().stackValue(0), &s->lineFill))
    return false;
  // The product is formed in 64 bits, so a huge n cannot wrap round to a size that happens to
  // match. A negative n ends as listNone and fails with the code for a bad argument.
  s->kind = pointListKind(s->points, static_cast<int64_t>(s->n) * perItem);
  if (s->kind == listNone) return failWith(failBadArgument);
  return true;
}

// One list of a compressed shape, read run by run.
struct Runs {
  const uint32_t* words;
  vlInt size, next;
  // Counts the current value as well: it is the number of segments the loaded run still covers,
  // including the one answered last.
  int32_t remaining;
  uint32_t value;
  // Answers the value for the next segment. The word 0x00030005 gives 5 three times: the first
  // call loads it with remaining 3, two more count down to 1, and the fourth loads the next word.
  // A length of 0 or 1 gives its value once.
  uint32_t step() {
    if (remaining <= 1) {
      // Past the last word the value is 0, which means no fill or no width; runsValid rules this
      // case out for the n segments of a shape.
      uint32_t w = next < size ? words[next] : 0;
      next++;
      remaining = static_cast<int32_t>(w >> 16);
      value = w & 0xFFFF;
    } else {
      remaining--;
    }
    return value;
  }
};

// A run-length list must be a Words object whose runs add up to n segments
// (a run of length 0 still covers one) and whose fill values stay within the
// index list.
bool runsValid(vlInt list, int64_t n, bool isFillList, vlInt fillListSize, Runs* runs) {
  // Besides checking, this sets the reader to its start, so the first step() loads word 0.
  if (vm().isImmediate(list) || !vm().isWords(list)) return false;
  runs->words = static_cast<const uint32_t*>(vm().firstIndexableField(list));
  runs->size = vm().slotSizeOf(list);
  runs->next = 0;
  runs->remaining = 0;
  runs->value = 0;
  int64_t covered = 0;
  for (vlInt i = 0; i < runs->size; i++) {
    uint32_t w = runs->words[i];
    uint32_t length = w >> 16;
    // Must count in the same way as Runs::step, which uses a run of length 0 for one segment. The
    // sum is kept in 64 bits.
    covered += length == 0 ? 1 : length;
    // Values are places in the index list counted from 1, with 0 for no fill, so a value equal to
    // the size is still allowed.
    if (isFillList && (w & 0xFFFF) > static_cast<uint32_t>(fillListSize)) return false;
  }
  return covered == n;
}

}  // namespace

extern "C" {

void primitiveAddLine(void) {
  if (vm().methodArgumentCount() != 4) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  uint32_t fills[2];
  if (!fillArgument(vm().stackValue(1), &fills[0]) || !fillArgument(vm().stackValue(0), &fills[1])) return;
  if (!loadEngine(4, accepting) || !checkFills(fills, 2)) return;
  vlInt oops[2] = {vm().stackValue(3), vm().stackValue(2)};
  int32_t p[2][2];
  if (!loadPointArgs(oops, 2, p, true)) return;
  // Width and line fill are both 0: the line is a bare boundary between a left and a right fill.
  loadWideLine(0, p[0], p[1], 0, fills[0], fills[1]);
  finishShape(4, false);
}

void primitiveAddRect(void) { addBox(false); }
void primitiveAddOval(void) { addBox(true); }

void primitiveAddPolygon(void) {
  ListShape s;
  if (!listShapeArguments(1, &s) || !loadEngine(5, accepting)) return;
  // A visible outline needs more words per edge, so this picks between 16 and 21 words an item:
  // 1000 points ask for 16000 or 21000. The request is capped at half of INT32_MAX to stay in
  // range when it is narrowed to 32 bits.
  bool wide = s.lineFill != 0 && s.width != 0;
  if (!freeWordsBeyondUsed(static_cast<int32_t>(static_cast<int64_t>(s.n) * (wide ? 21 : 16) > INT32_MAX / 2
                                                    ? INT32_MAX / 2
                                                    : static_cast<int64_t>(s.n) * (wide ? 21 : 16)))) {
    stopWith(stopNoMoreSpace);
    vm().primitiveFail();
    return;
  }
  uint32_t fills[2] = {s.fill, s.lineFill};
  if (!checkFills(fills, 2)) return;
  if ((fills[1] == 0 || s.width == 0) && fills[0] == 0) {
    answerReceiver(5);
    return;
  }
  // A width of 0 means no outline and must remain 0, so it is not sent through transformWidth.
  int32_t width = s.width == 0 ? 0 : transformWidth(s.width);
  int32_t previous[2], current[2];
  // The first point is the start of the first edge. An empty list skips this and the loop, and
  // succeeds without adding an edge.
  if (s.n > 0) {
    if (!rawPointAt(s.points, s.kind, 0, previous)) {
      vm().primitiveFailFor(failShape);
      return;
    }
    transformPoint(previous);
  }
  // n points make n - 1 edges. No closing edge is added, so the list has to repeat its first point
  // at the end to close the outline.
  for (int32_t i = 1; i < s.n && !engineStopped; i++) {
    if (!rawPointAt(s.points, s.kind, i, current)) {
      vm().primitiveFailFor(failShape);
      return;
    }
    transformPoint(current);
    loadWideLine(width, previous, current, fills[1], fills[0], 0);
    previous[0] = current[0], previous[1] = current[1];
  }
  finishShape(5, true);
}

void primitiveAddBezier(void) {
  if (vm().methodArgumentCount() != 5) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  uint32_t fills[2];
  if (!fillArgument(vm().stackValue(1), &fills[0]) || !fillArgument(vm().stackValue(0), &fills[1])) return;
  if (!loadEngine(5, accepting) || !checkFills(fills, 2)) return;
  // The curve's middle point is passed after its end point, so the two are swapped here into
  // start, middle, end.
  vlInt oops[3] = {vm().stackValue(4), vm().stackValue(2), vm().stackValue(3)};
  int32_t p[3][2];
  if (!loadPointArgs(oops, 3, p, true)) return;
  int32_t n = loadAndSubdivideBezier(p[0], p[1], p[2], false);
  // The subdivision answers how many pieces the curve became, and each needs 16 words: 3 pieces
  // ask for 48. This can be known only after subdividing, so the space check comes here and not at
  // the top.
  if (engineStopped || !freeWordsBeyondUsed(16 * n)) {
    // Drops the pieces waiting at the buffer's end, which will not be turned into edges.
    hw(hBufferEnd) = hw(hBufferSize);
    if (!engineStopped) stopWith(stopNoMoreSpace);
    failStoppedWith(failStopped);
    return;
  }
  loadWideBezier(0, 0, fills[0], fills[1], n);
  finishShape(5, false);
}

void primitiveAddBezierShape(void) {
  ListShape s;
  if (!listShapeArguments(3, &s) || !loadEngine(5, accepting)) return;
  bool wide = s.lineFill != 0 && s.width != 0;
  // Estimated for one edge per segment; segments that need more while they are loaded can still
  // stop the engine, which the loop and finishShape handle.
  int64_t need = static_cast<int64_t>(s.n) * (wide ? 21 : 16);
  if (!freeWordsBeyondUsed(static_cast<int32_t>(need > INT32_MAX / 2 ? INT32_MAX / 2 : need))) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  uint32_t fills[2] = {s.fill, s.lineFill};
  if (!checkFills(fills, 2)) return;
  if (fills[0] == 0 && (fills[1] == 0 || s.width == 0)) {
    answerReceiver(5);
    return;
  }
  int32_t width = s.width == 0 ? 0 : transformWidth(s.width);
  for (int32_t i = 0; i < s.n && !engineStopped; i++) {
    int32_t p[3][2];
    for (int j = 0; j < 3; j++) {
      // Segment i uses points 3i to 3i + 2, so segment 2 reads points 6, 7 and 8. The index is
      // formed in 64 bits.
      if (!rawPointAt(s.points, s.kind, 3 * static_cast<int64_t>(i) + j, p[j])) {
        vm().primitiveFailFor(failShape);
        return;
      }
    }
    bool packed = s.kind != listPoints;
    if (packed) {
      bool degenerate = (p[0][0] == p[1][0] && p[0][1] == p[1][1]) || (p[1][0] == p[2][0] && p[1][1] == p[2][1]);
      if (fills[0] == 0 && !wide) continue;
      // The two tests together mean that all three points are equal, a segment with no extent.
      // Segments from an Array of Points are not skipped this way.
      if (degenerate && p[0][0] == p[2][0] && p[0][1] == p[2][1]) continue;
    }
    // Transforming comes after the comparison, which therefore works on the coordinates as the
    // image gave them.
    for (int j = 0; j < 3; j++) transformPoint(p[j]);
    loadSegment(p[0], p[1], p[2], width, fills[1], fills[0], 0, true);
  }
  finishShape(5, true);
}

void primitiveAddCompressedShape(void) {
  if (vm().methodArgumentCount() != 7) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  int32_t n;
  if (!intArgument(vm().stackValue(5), &n)) return;
  if (!loadEngine(7, accepting)) return;
  vlInt points = vm().stackValue(6), indexList = vm().stackValue(0);
  ListKind kind = pointListKind(points, 3 * static_cast<int64_t>(n));
  // A compressed shape must come as Words; an Array of Points is refused although pointListKind
  // knows it.
  if ((kind != listShort && kind != listLong) || vm().isImmediate(indexList) || !vm().isWords(indexList)) {
    vm().primitiveFailFor(failCompressed);
    return;
  }
  vlInt indexSize = vm().slotSizeOf(indexList);
  const uint32_t* indices = static_cast<const uint32_t*>(vm().firstIndexableField(indexList));
  // The whole index list is checked once here, so the loop below can use its entries without
  // checking them again.
  for (vlInt i = 0; i < indexSize; i++) {
    if (!isValidFill(indices[i])) {
      vm().primitiveFailFor(failCompressed);
      return;
    }
  }
  Runs left, right, widths, lines;
  // Each of the four lists has to cover exactly n segments. The widths are plain numbers, so that
  // list is not held to the size of the index list.
  if (!runsValid(vm().stackValue(4), n, true, indexSize, &left) ||
      !runsValid(vm().stackValue(3), n, true, indexSize, &right) ||
      !runsValid(vm().stackValue(2), n, false, indexSize, &widths) ||
      !runsValid(vm().stackValue(1), n, true, indexSize, &lines)) {
    vm().primitiveFailFor(failCompressed);
    return;
  }
  if (!freeWordsBeyondUsed(16 * n)) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  for (int32_t i = 0; i < n && !engineStopped; i++) {
    // All four lists advance together before any continue below. Skipping one step would shift the
    // fills or widths of every later segment.
    uint32_t l = left.step(), r = right.step(), w = widths.step(), lf = lines.step();
    // Index values count from 1, so 1 selects indices[0], and 0 stands for no fill.
    uint32_t leftFill = l == 0 ? 0 : transformColor(indices[l - 1]);
    uint32_t rightFill = r == 0 ? 0 : transformColor(indices[r - 1]);
    uint32_t lineFill = lf == 0 ? 0 : indices[lf - 1];
    int32_t width = w == 0 ? 0 : transformWidth(static_cast<int32_t>(w));
    if (engineStopped) break;
    // With the same fill on both sides and no outline the boundary would not be seen, so no edge
    // is spent on it.
    if (leftFill == rightFill && (lineFill == 0 || width == 0)) continue;
    int32_t p[3][2];
    for (int j = 0; j < 3; j++) rawPointAt(points, kind, 3 * static_cast<int64_t>(i) + j, p[j]);
    bool degenerate = (p[0][0] == p[1][0] && p[0][1] == p[1][1]) || (p[1][0] == p[2][0] && p[1][1] == p[2][1]);
    if (degenerate && p[0][0] == p[2][0] && p[0][1] == p[2][1]) continue;
    for (int j = 0; j < 3; j++) transformPoint(p[j]);
    loadSegment(p[0], p[1], p[2], width, lineFill, leftFill, rightFill, true);
  }
  finishShape(7, true);
}

void primitiveAddGradientFill(void) {
  if (vm().methodArgumentCount() != 5) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  if (!isBoolean(vm().stackValue(0))) {
    vm().primitiveFailFor(failBadArgument);
    return;
  }
  if (!loadEngine(5, accepting)) return;
  // The answer or the failure is left to addGradientFill; nothing here touches the stack
  // afterwards.
  addGradientFill(vm().stackValue(4), vm().stackValue(3), vm().stackValue(2), vm().stackValue(1),
                  vm().stackValue(0) == vm().trueObject());
}

void primitiveAddBitmapFill(void) {
  if (vm().methodArgumentCount() != 7) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  int32_t formIndex;
  if (!intArgument(vm().stackValue(0), &formIndex)) return;
  // Form indexes count from 1, so 0 is refused like a negative one.
  if (formIndex < 1 || !isBoolean(vm().stackValue(4))) {
    vm().primitiveFailFor(failBadArgument);
    return;
  }
  if (!loadEngine(7, accepting)) return;
  addBitmapFill(vm().stackValue(6), vm().stackValue(5), vm().stackValue(4) == vm().trueObject(),
                vm().stackValue(3), vm().stackValue(2), vm().stackValue(1), formIndex);
}

void primitiveRegisterExternalFill(void) {
  int32_t identifier = 0;
  if (vm().methodArgumentCount() == 1 && !intArgument(vm().stackValue(0), &identifier)) return;
  if (!loadEngine(1, accepting)) return;
  // Ten words cover both four-word objects that may be allocated below, which is why their results
  // are not tested.
  if (!freeWordsBeyondUsed(10)) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  int32_t fill;
  // The first object of an empty buffer would sit at offset 0, and a fill of 0 means no fill. A
  // placeholder takes that place so the real fill gets a nonzero number.
  if (objUsed == 0) {
    allocateObject(4, &fill);
    objectAt(fill)[oType] = kExternalFill;
  }
  allocateObject(4, &fill);
  objectAt(fill)[oType] = kExternalFill;
  objectAt(fill)[oIndex] = identifier;
  // The answer is the object's offset, which the image passes as a fill value to later shapes.
  answerValue(1, vm().integerObjectOf(fill));
}

void primitiveRegisterExternalEdge(void) {
  if (vm().methodArgumentCount() != 6) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  int32_t v[4];
  uint32_t fills[2];
  // Arguments 1 to 4 are index, x, y and z, found at stack places 5 down to 2.
  for (int i = 0; i < 4; i++)
    if (!intArgument(vm().stackValue(5 - i), &v[i])) return;
  if (!fillArgument(vm().stackValue(1), &fills[0]) || !fillArgument(vm().stackValue(0), &fills[1])) return;
  if (!loadEngine(6, accepting)) return;
  if (!freeWordsBeyondUsed(10)) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  // The fills are checked before the allocation, so a bad one leaves no half-made edge in the
  // buffer.
  if (!checkFills(fills, 2)) return;
  int32_t edge;
  if (!allocateObject(10, &edge)) {
    vm().primitiveFailFor(failStopped);
    return;
  }
  int32_t* e = objectAt(edge);
  e[oType] = kExternalEdge;
  e[oIndex] = v[0];
  e[eX] = v[1];
  e[eY] = v[2];
  e[eZ] = v[3];
  e[eLeftFill] = static_cast<int32_t>(fills[0]);
  e[eRightFill] = static_cast<int32_t>(fills[1]);
  // Answering also stores the object count, which makes the new edge part of the buffer for later
  // primitives.
  answerReceiver(6);
}

}  // extern "C"
