// K2D primitives that run the rasteriser: starting processing, the single
// steps with their hand-overs of external edges and fills to the image, and
// rendering a scan line or the whole image.
#include "plugins/K2DPlugin/primitive_support.h"

using namespace k2d;

namespace {

// The immediate test comes first, because the other two look inside an object and a SmallInteger
// has none.
bool hasSlots(vlInt oop, vlInt n) { return !vm().isImmediate(oop) && vm().isPointers(oop) && vm().slotSizeOf(oop) >= n; }

// Writes an edge into an edge state object; false when it cannot be written.
bool storeEdgeState(int32_t edge, vlInt state) {
  // Slots 0 to 4 receive index, x, the current scan line, z and lines; the sixth slot is required
  // but not written. The y given out is hCurrentY, not the edge's own eY.
  if (!hasSlots(state, 6) || !validEdge(edge)) return false;
  const int32_t* e = objectAt(edge);
  const int32_t values[5] = {e[oIndex], e[eX], hw(hCurrentY), e[eZ], e[eLines]};
  for (int i = 0; i < 5; i++) {
    // Every value is tested before the first store, so a refused edge leaves the state object as
    // it was. A 32-bit word can lie outside the SmallInteger range of a 32-bit image.
    if (!vm().isIntegerValue(values[i])) return false;
  }
  for (int i = 0; i < 5; i++) vm().storeIntegerofObjectwithValue(i, state, values[i]);
  // Remembers which edge is out. loadEdgeState finds the edge through this word and does not read
  // the index in slot 0 of the state object.
  hw(hLastExportedEdge) = edge;
  return !vm().failed();
}

// Reads x, y, z and lines back into the edge last handed out.
bool loadEdgeState(vlInt state, int32_t* lines) {
  int32_t v[4];
  for (int i = 0; i < 4; i++) {
    // The i + 1 skips slot 0, the index, which the image cannot change through this object.
    vlInt oop = vm().fetchPointerofObject(i + 1, state);
    if (!vm().isIntegerObject(oop)) {
      vm().primitiveFail();
      return false;
    }
    v[i] = static_cast<int32_t>(vm().integerValueOf(oop));
  }
  int32_t edge = hw(hLastExportedEdge);
  // The offset comes from the work buffer, which the image can write between two primitives, so it
  // is checked again before it is used as an address.
  if (!validEdge(edge)) {
    vm().primitiveFailFor(failNoSpace);
    return false;
  }
  // The edge is touched after all four slots have converted; a bad slot therefore leaves it
  // unchanged.
  int32_t* e = objectAt(edge);
  e[eX] = v[0];
  e[eY] = v[1];
  e[eZ] = v[2];
  e[eLines] = v[3];
  *lines = v[3];
  return true;
}

// The start of the two primitives the image gives a handed-out edge back
// through: the engine waiting in that state, an edge state object of six
// slots, profiling begun, and the object's values read back into the edge.
// Answers false after failing the primitive.
bool loadReturnedEdge(int32_t waitingState, int32_t* lines) {
  if (!loadEngine(1, onlyState(waitingState))) return false;
  vlInt state = vm().stackValue(0);
  if (!hasSlots(state, 6)) return failWith(failEdgeState);
  // Timing starts here and is closed by the calling primitive with its own counter number, 3 for
  // an added edge and 8 for a changed one.
  profileBegin();
  return loadEdgeState(state, lines);
}

// Hands the external fill found last to the image: index, left x, right x and scan line go to
// slots 0 to 3. primitiveMergeFillFrom later compares the first three with the buffer, so they
// must be written from the same header words.
bool storeFillState(vlInt state) {
  int32_t fill = hw(hLastExportedFill);
  if (!hasSlots(state, 6) || !objectFits(fill, 4)) return false;
  const int32_t values[4] = {objectAt(fill)[oIndex], hw(hLastExportedLeftX), hw(hLastExportedRightX), hw(hCurrentY)};
  for (int i = 0; i < 4; i++) {
    if (!vm().isIntegerValue(values[i])) return false;
  }
  for (int i = 0; i < 4; i++) vm().storeIntegerofObjectwithValue(i, state, values[i]);
  return !vm().failed();
}

bool loadForms() {
  if (!loadFormsFrom(vm().fetchPointerofObject(3, engine))) return failWith(failForms);
  return true;
}

void failStepped() { failStoppedWith(failStopped); }

// The rendering primitives' checks, in their order; answers false after
// failing the primitive.
bool renderingChecks() {
  // Tested ahead of loadEngine, which tests it too, because the two stack reads below are the
  // arguments only when there are exactly two.
  if (vm().methodArgumentCount() != 2) return failWith(failArgCount);
  vlInt edgeState = vm().stackValue(1), fillState = vm().stackValue(0);
  if (!loadEngine(2, anyState)) return false;
  if (!loadSpanBuffer()) return failWith(failSpanBuffer);
  // Processing that starts here binds the span buffer's size as
  // primitiveInitializeProcessing does.
  if (hw(hState) == stateAccepting)
    hw(hSpanSize) = static_cast<int32_t>(vm().slotSizeOf(vm().fetchPointerofObject(1, engine))) - 1;
  // From here on a missing BitBlt, bad forms or bad state objects are reported before a wrong
  // state, since loadEngine was told to accept any state.
  if (!loadBitBltFrom(vm().fetchPointerofObject(2, engine))) return failWith(failBitBlt);
  if (!loadForms()) return false;
  if (!hasSlots(edgeState, 6)) return failWith(failEdgeState);
  if (!hasSlots(fillState, 6)) return failWith(failFillState);
  // In these three states an edge or fill is still out with the image. It has to come back through
  // its own primitive before rendering may go on.
  int32_t s = hw(hState);
  if (s == stateWaitingForEdge || s == stateWaitingForFill || s == stateWaitingForChange)
    return failWith(failWrongState);
  return true;
}

// Turns the way rendering ended into an answer. A stop for an external edge or fill fills in the
// matching state object first; the answer is the stop reason, or 0 when the engine did not stop.
void finishRendering() {
  if (bufferCorrupt) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  vlInt edgeState = vm().stackValue(1), fillState = vm().stackValue(0);
  int32_t reason = engineStopped ? hw(hStopReason) : 0;
  if (reason == stopGETEntry) {
    if (hw(hGetStart) < 0 || hw(hGetStart) >= hw(hGetUsed) || !storeEdgeState(getBuffer[hw(hGetStart)], edgeState)) {
      vm().primitiveFailFor(failGETEntry);
      return;
    }
    // The global entry is passed once it has been handed over. The active edge branch below leaves
    // hAetStart alone, because primitiveChangedActiveEdgeEntry still works on the entry at that
    // place.
    hw(hGetStart) += 1;
  } else if (reason == stopFillEntry) {
    if (!storeFillState(fillState)) {
      vm().primitiveFailFor(failBadFill);
      return;
    }
  } else if (reason == stopAETEntry) {
    if (hw(hAetStart) < 0 || hw(hAetStart) >= hw(hAetUsed) || !storeEdgeState(aetBuffer[hw(hAetStart)], edgeState)) {
      vm().primitiveFailFor(failGETEntry);
      return;
    }
  }
  answerValue(2, vm().integerObjectOf(reason));
}

}  // namespace

extern "C" {

// Leaves the accepting state, after which the shape and setting primitives that ask for it fail.
// The state changes last, so a failed start still counts as accepting.
void primitiveInitializeProcessing(void) {
  if (!loadEngine(0, onlyState(stateAccepting))) return;
  if (!loadSpanBuffer()) {
    vm().primitiveFailFor(failSpanBuffer);
    return;
  }
  // One word of the Bitmap is kept out of the span: 2049 slots give a span size of 2048. This
  // replaces any smaller size that loadSpanBuffer would have kept.
  hw(hSpanSize) = static_cast<int32_t>(vm().slotSizeOf(vm().fetchPointerofObject(1, engine))) - 1;
  profileBegin();
  initializeGETProcessing();
  profileEnd(0);
  if (engineStopped) return failStepped();
  hw(hState) = stateScanningGET;
  answerReceiver(0);
}

// Answers false when an external edge was handed out and true when no further one was found for
// this scan line. The image repeats the call until it gets true, giving each edge back in between.
void primitiveNextGlobalEdgeEntry(void) {
  if (!loadEngine(1, onlyState(stateScanningGET))) return;
  profileBegin();
  bool external = findNextExternalEntryFromGET();
  profileEnd(2);
  if (engineStopped) return failStepped();
  if (external) {
    int32_t edge = getBuffer[hw(hGetStart)];
    hw(hGetStart) += 1;
    if (!storeEdgeState(edge, vm().stackValue(0))) {
      vm().primitiveFailFor(failGETEntry);
      return;
    }
    hw(hState) = stateWaitingForEdge;
    answerBool(1, false);
    return;
  }
  // The edges for this line are complete, so span filling is set up: the span buffer is marked for
  // clearing, the walk over the active edges restarts at 0, and the area at the buffer's end is
  // emptied by moving hBufferEnd up to hBufferSize.
  hw(hState) = stateFillingSpans;
  hw(hClearSpanBuffer) = 1;
  hw(hPendingSpan) = 0;
  hw(hAetStart) = 0;
  hw(hBufferEnd) = hw(hBufferSize);
  answerBool(1, true);
}

void primitiveAddActiveEdgeEntry(void) {
  int32_t lines;
  if (!loadReturnedEdge(stateWaitingForEdge, &lines)) return;
  // An edge returned with no lines left is dropped without an error; it never enters the active
  // edge table.
  if (lines > 0) {
    // The active edge table grows by one word for the new entry, so that word must be free before
    // the insertion.
    if (!freeWordsBeyondUsed(1)) {
      stopWith(stopNoMoreSpace);
      vm().primitiveFailFor(failNoSpace);
      return;
    }
    insertEdgeIntoAET(hw(hLastExportedEdge));
  }
  if (engineStopped) return failStepped();
  hw(hState) = stateScanningGET;
  profileEnd(3);
  answerReceiver(1);
}

void primitiveNextFillEntry(void) {
  if (!loadEngine(1, onlyState(stateFillingSpans))) return;
  if (!loadSpanBuffer()) {
    vm().primitiveFailFor(failSpanBuffer);
    return;
  }
  if (!loadForms()) return;
  profileBegin();
  // This state is entered again after every merged fill, so the clearing depends on the flag
  // raised by primitiveNextGlobalEdgeEntry; clearing each time would wipe the colours already
  // merged.
  clearSpanBufferIfNeeded();
  bool external = findNextExternalFillFromAET();
  profileEnd(4);
  if (engineStopped) return failStepped();
  if (external) {
    if (!storeFillState(vm().stackValue(0))) {
      vm().primitiveFailFor(failBadFill);
      return;
    }
    hw(hState) = stateWaitingForFill;
    answerBool(1, false);
    return;
  }
  hw(hState) = stateSpanComplete;
  hw(hSpanEndAA) = 0;
  hw(hBufferEnd) = hw(hBufferSize);
  answerBool(1, true);
}

void primitiveMergeFillFrom(void) {
  if (!loadEngine(2, onlyState(stateWaitingForFill))) return;
  if (!loadSpanBuffer()) {
    vm().primitiveFailFor(failSpanBuffer);
    return;
  }
  vlInt colours = vm().stackValue(1), state = vm().stackValue(0);
  int32_t left = hw(hLastExportedLeftX), right = hw(hLastExportedRightX), shift = hw(hAAShift);
  // The image needs one colour for each x from left up to but not including right: 10 to 14 takes
  // 4. The subtraction is done in 64 bits so that extreme values cannot wrap.
  if (!isBitmap(colours) || right < left || vm().slotSizeOf(colours) < static_cast<int64_t>(right) - left) {
    vm().primitiveFailFor(failBadArgument);
    return;
  }
  if (!hasSlots(state, 6)) {
    vm().primitiveFailFor(failFillState);
    return;
  }
  int32_t fill = hw(hLastExportedFill);
  if (!objectFits(fill, 4)) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  vlInt s0 = vm().fetchPointerofObject(0, state), s1 = vm().fetchPointerofObject(1, state);
  vlInt s2 = vm().fetchPointerofObject(2, state);
  // The state object must still name the fill and span handed out last; otherwise the colours
  // could belong to another span.
  if (!vm().isIntegerObject(s0) || !vm().isIntegerObject(s1) || !vm().isIntegerObject(s2) ||
      vm().integerValueOf(s0) != objectAt(fill)[oIndex] || vm().integerValueOf(s1) != left ||
      vm().integerValueOf(s2) != right) {
    vm().primitiveFailFor(failBadFill);
    return;
  }
  // The span is the image's to write as well: it must lie in the span buffer.
  if (left < 0 || right > (static_cast<int64_t>(hw(hSpanSize)) << shift)) {
    // With a span size of 100 and a shift of 2, right may reach 400; the last x, 399, then falls
    // in word 99.
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  profileBegin();
  const uint32_t* c = static_cast<const uint32_t*>(vm().firstIndexableField(colours));
  if (hw(hAALevel) == 1) {
    for (int32_t x = left; x < right; x++) spanBuffer[x] = c[x - left];
  } else {
    // With antialiasing several x share one word: at shift 2, x 8 to 11 all add into word 2.
    // Masking before the shift lets each sample add its share without the masked-off bits sliding
    // into a neighbouring channel.
    uint32_t mask = static_cast<uint32_t>(hw(hAAColorMask));
    int32_t colorShift = hw(hAAColorShift);
    for (int32_t x = left; x < right; x++) spanBuffer[x >> shift] += (c[x - left] & mask) >> colorShift;
  }
  // The ends only grow here, so a span further left does not shorten what has been merged.
  if (right > hw(hSpanEnd)) hw(hSpanEnd) = right;
  if (right > hw(hSpanEndAA)) hw(hSpanEndAA) = right;
  hw(hState) = stateFillingSpans;
  profileEnd(5);
  answerReceiver(2);
}

void primitiveDisplaySpanBuffer(void) {
  if (!loadEngine(0, onlyState(stateSpanComplete))) return;
  if (!loadSpanBuffer()) {
    vm().primitiveFailFor(failSpanBuffer);
    return;
  }
  if (!loadBitBltFrom(vm().fetchPointerofObject(2, engine))) {
    vm().primitiveFailFor(failBitBlt);
    return;
  }
  profileBegin();
  bool finished = displaySpanBuffer();
  profileEnd(6);
  if (finished) {
    hw(hState) = stateFinished;
  } else {
    hw(hState) = stateUpdatingAET;
    // The line advances before the active edges are updated, so an external edge handed out for
    // its update is given the new line as its y.
    hw(hCurrentY) += 1;
    hw(hAetStart) = 0;
  }
  answerReceiver(0);
}

void primitiveNextActiveEdgeEntry(void) {
  if (!loadEngine(1, onlyState(stateUpdatingAET) | onlyState(stateFinished))) return;
  // Once the last line is done there are no edges to update; answering true lets the image's loop
  // end and the state stays finished.
  if (hw(hState) == stateFinished) {
    answerBool(1, true);
    return;
  }
  profileBegin();
  bool external = findNextExternalUpdateFromAET();
  profileEnd(7);
  if (bufferCorrupt) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  if (external) {
    hw(hState) = stateWaitingForChange;
    // hAetStart still points at this entry while the image holds the edge;
    // primitiveChangedActiveEdgeEntry steps past it or removes it.
    if (!storeEdgeState(aetBuffer[hw(hAetStart)], vm().stackValue(0))) {
      vm().primitiveFail();
      return;
    }
    answerBool(1, false);
    return;
  }
  hw(hState) = stateScanningGET;
  answerBool(1, true);
}

void primitiveChangedActiveEdgeEntry(void) {
  int32_t lines;
  if (!loadReturnedEdge(stateWaitingForChange, &lines)) return;
  // A nonzero line count keeps the edge. Its x may have changed, so it is sorted into place before
  // hAetStart moves on; a removed entry needs no such step.
  if (lines != 0) {
    resortFirstAETEntry();
    hw(hAetStart) += 1;
  } else {
    removeFirstAETEntry();
  }
  if (bufferCorrupt) {
    vm().primitiveFailFor(failNoSpace);
    return;
  }
  hw(hState) = stateUpdatingAET;
  profileEnd(8);
  answerReceiver(1);
}

void primitiveRenderImage(void) {
  if (!renderingChecks()) return;
  proceedRenderingImage();
  finishRendering();
}

void primitiveRenderScanline(void) {
  if (!renderingChecks()) return;
  proceedRenderingScanline();
  finishRendering();
}

}  // extern "C"
