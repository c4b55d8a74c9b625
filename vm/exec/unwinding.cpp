// Walking the sender chain for marked activations: unwind-protect (primitive
// 198) and exception-handler (199) methods, through married frames on the
// stack pages and single contexts alike.
#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/method_header.h"
#include "vm/prims/primitive_table.h"
#include "vm/exec/returns.h"
#include "vm/exec/stack_pages.h"

namespace {


// A context's method slot is the image's to edit: what is not a method
// carries no primitive.
vlInt primitiveIndexOfMethod(vlInt aMethod) {
  if (!isOopCompiledMethod(aMethod)) return 0;
  return primitiveIndexOfMethodheader(aMethod, methodHeaderOf(aMethod));
}

// The CompiledMethod a frame runs (a machine-code frame's home method).
vlInt methodOfFrame(char* fp) {
  if (!isMachineCodeFrame(fp)) return iframeMethod(fp);
  return jexMethodObject(mframeHomeMethod(fp));
}

// Whether a frame is a method activation (machine-code frames: not flagged as
// a block, and running the method its record was made from).
bool isMethodActivationFrame(char* fp) {
  if (!isMachineCodeFrame(fp)) return !iframeIsBlockActivation(fp);
  return !mframeIsBlockActivation(fp);
}

// The context of fp, marrying it when it has none. callee is the frame above
// fp on its page, or null when fp is the page's head frame.
vlInt ensureFrameContext(char* fp, char* callee, StackPage* page) {
  if (frameHasContext(fp)) return frameContext(fp);
  char* sp = callee ? callee + frameStackedReceiverOffset(callee) + 4 : findSPOfon(fp, page);
  return marryFrameSP(fp, sp);
}

}  // namespace

extern "C" vlInt startPCOrNilOfLiteralin(vlInt literal, vlInt theMethod) {
  if (isImmediate(literal) || formatOf(literal) != IndexablePointerFormat || numSlotsOf(literal) <= 2) return 0;
  vlInt outer = fetchPointerofObject(ClosureOuterContextIndex, literal);
  if (!isMethodContextObject(outer) || fetchPointerofObject(MethodIndex, outer) != theMethod) return 0;
  return integerValueOf(fetchPointerofObject(ClosureStartPCIndex, literal));
}

extern "C" vlInt findMethodWithPrimitiveFromContextUpToContext(vlInt primIndex, vlInt startContext,
                                                               vlInt stopContext) {
  vlInt context = startContext;
  for (;;) {
    // A sender edited to something that is no context ends the chain.
    if (!isMethodContextObject(context)) return nilObj;
    if (!isMarriedOrWidowedContext(context)) {
      if (context == stopContext) return 0;
      if (primIndex != 0 && fetchPointerofObject(ClosureIndex, context) == nilObj &&
          primitiveIndexOfMethod(fetchPointerofObject(MethodIndex, context)) == primIndex) {
        return context;
      }
      context = fetchPointerofObject(SenderIndex, context);
      continue;
    }
    if (isWidowedContext(context)) return nilObj;
    char* fp = frameOfMarriedContext(context);
    StackPage* page = stackPageFor(fp);
    char* callee = nullptr;
    while (fp) {
      if (frameHasContext(fp) && frameContext(fp) == stopContext) return 0;
      if (primIndex != 0 && isMethodActivationFrame(fp) && primitiveIndexOfMethod(methodOfFrame(fp)) == primIndex) {
        return ensureFrameContext(fp, callee, page);
      }
      callee = fp;
      fp = frameCallerFP(fp);
    }
    vlInt caller = stackPageBaseCallerContext(page);
    if (!isMethodContextObject(caller)) return nilObj;
    context = caller;
  }
}

extern "C" vlInt findUnwindThroughContext(vlInt home) {
  bool homeOnCurrentPage = isMarriedOrWidowedContext(home) && !isWidowedContext(home) &&
                           stackPageFor(frameOfMarriedContext(home)) == stackPage;
  auto homeOrZero = [home]() -> vlInt {
    return primitiveIndexOfMethod(fetchPointerofObject(MethodIndex, home)) == PrimNumberUnwindMarker ? home : 0;
  };
  vlInt result;
  char* fp = framePointer;
  char* callee = nullptr;
  for (;;) {
    if (frameHasContext(fp) && frameContext(fp) == home) {
      result = homeOrZero();
      break;
    }
    if (isMethodActivationFrame(fp) && primitiveIndexOfMethod(methodOfFrame(fp)) == PrimNumberUnwindMarker) {
      result = ensureFrameContext(fp, callee, stackPage);
      break;
    }
    if (isBaseFrame(fp)) {
      vlInt caller = stackPageBaseCallerContext(stackPage);
      if (!isMethodContextObject(caller)) {
        result = nilObj;
      } else {
        result = findMethodWithPrimitiveFromContextUpToContext(PrimNumberUnwindMarker, caller, home);
        if (result == 0) result = homeOrZero();
      }
      break;
    }
    callee = fp;
    fp = frameCallerFP(fp);
  }
  if (homeOnCurrentPage || result == nilObj || result == 0) return result;
  return findMethodWithPrimitiveFromContextUpToContext(0, result, home) == nilObj ? nilObj : result;
}
