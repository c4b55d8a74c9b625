// The code zone's compile gate: a pending compaction, a hold-off after
// compactions that freed too little, and the methods that must show they are
// hot again before they are compiled again.
//
// A working set larger than the zone would otherwise cycle: every compaction
// frees a quarter of the zone, the next sends compile the freed methods again,
// and the program spends its time compiling. A method freed by a compaction
// waits here for a number of compile requests (sends that hit it while it is
// interpreted) that grows fourfold each time it is freed again, so each
// method is compiled a logarithmic number of times in the number of its sends
// and the zone settles on the methods that stay hot. When compactions cannot free
// their quarter (the zone holds nothing but active code, or methods too big
// for it), all compiles are held off for a number of requests that doubles
// with each such compaction in a row. Requests are counted, not time, so what
// is compiled depends on the program alone.
//
// Even a settled zone costs more than it saves when what it holds is called
// from interpreted code: the methods it cannot hold run interpreted and call
// the small methods it does hold, and each such send crosses into machine
// code and back (a long jump into the interpreter on the way back), several
// times the cost of an interpreted send. So each compaction starts an
// interpreted stretch, twice as long as the last one: for that many sends
// nothing is compiled and interpreted frames call interpreted (machine-code
// frames still call machine code), and the share of a thrashing run spent
// compiling and crossing shrinks as it goes on.
#include "jit/compile_admission.h"

#include "jit/engine_services.h"
#include "jit/jexit.h"  // jexCompileOnFirstSend
#include "platform/host/messages.h"

namespace {

// A method proves itself hot again in this many requests after its first
// freeing, four times as many after its second, and so on up to the cap. A
// compile costs about as much as a hundred or so interpreted activations of a
// small method: waiting far longer keeps the compiles a small part of the run
// even when every method cycles through the zone, and a method that is truly
// hot makes up the wait in a few milliseconds.
constexpr uvlInt FirstWait = 4096;
constexpr unsigned WaitShift = 2;
constexpr unsigned MaxTimesFreed = 9;
// Compile requests refused after a compaction that missed its goal; doubled
// for each one in a row, up to the cap.
constexpr uvlInt FirstHoldOff = 64;
constexpr uvlInt MaxHoldOff = 1u << 22;
// Sends in the interpreted stretch after the first compaction; doubled after
// each further one, up to the cap.
constexpr uvlInt FirstStretch = 1u << 16;
constexpr uvlInt MaxStretch = 1u << 26;

// Freed methods by address and header, in a table that forgets on collision:
// a method forgotten is compiled again at its next request, which costs only
// time. A collection may move a method and give its address to another of
// the same header, which then waits too: again only time.
struct FreedMethod {
  vlInt method;
  vlInt header;
  uvlInt wait;
  unsigned timesFreed;
};
constexpr uvlInt FreedTableSize = 8192;
FreedMethod freedMethods[FreedTableSize];

bool compactionPending;
bool zoneFullEpisode;
uvlInt holdOffLeft;
uvlInt holdOffLength;
uvlInt stretchLength;

FreedMethod& freedEntryFor(vlInt method) {
  return freedMethods[(static_cast<uvlInt>(method) >> 3) % FreedTableSize];
}

void mustWaitAgain(vlInt method, vlInt header) {
  FreedMethod& f = freedEntryFor(method);
  if (f.method == method && f.header == header) {
    if (f.timesFreed < MaxTimesFreed) f.timesFreed++;
  } else {
    f = FreedMethod{method, header, 0, 0};
  }
  f.wait = FirstWait << (WaitShift * f.timesFreed);
}

}  // namespace

extern "C" {

uvlInt jexInterpretedStretchLeft;

bool jexZoneAdmitsCompileOf(vlInt method) {
  if (compactionPending) return false;
  if (jexInterpretedStretchLeft > 0) {
    jexInterpretedStretchLeft--;
    return false;
  }
  if (holdOffLeft > 0) {
    holdOffLeft--;
    return false;
  }
  FreedMethod& f = freedEntryFor(method);
  if (f.wait > 0 && f.method == method && f.header == rawHeaderOf(method)) {
    f.wait--;
    return false;
  }
  return true;
}

void noteCompileFoundZoneFull(vlInt method, vlInt header) {
  mustWaitAgain(method, header);
  compactionPending = true;
  callForJexCompiledCodeCompaction();
}

void noteMethodFreedByCompaction(vlInt method, vlInt header) { mustWaitAgain(method, header); }

void noteCompactionOutcome(bool reachedGoal, bool freedAnything) {
  compactionPending = false;
  if (!freedAnything && !zoneFullEpisode) {
    // Once per episode, and on standard error: the program's own output
    // stays its own.
    vlFatalErrorPrintfNoExit("halt: no free methods; cannot compact.\n");
  }
  if (freedAnything) zoneFullEpisode = false;
  else zoneFullEpisode = true;
  if (reachedGoal) {
    holdOffLength = 0;
  } else {
    holdOffLength = holdOffLength == 0 ? FirstHoldOff : holdOffLength < MaxHoldOff ? 2 * holdOffLength : MaxHoldOff;
    holdOffLeft = holdOffLength;
  }
  // The first-send test switch compiles all it can, to keep the zone
  // compacting with machine code live.
  if (jexCompileOnFirstSend) return;
  stretchLength = stretchLength == 0 ? FirstStretch : stretchLength < MaxStretch ? 2 * stretchLength : MaxStretch;
  jexInterpretedStretchLeft = stretchLength;
}

void forgetCompileAdmission(void) {
  for (FreedMethod& f : freedMethods) f = FreedMethod{};
  compactionPending = zoneFullEpisode = false;
  holdOffLeft = holdOffLength = 0;
  jexInterpretedStretchLeft = stretchLength = 0;
}

}  // extern "C"
