// A small event of our own over a mutex, a condition variable and a flag, in
// the two flavours the VM needs: manual reset (stays set until reset, wakes
// every waiter) and auto reset (a successful wait consumes it). Any thread may
// set an event; the condition variable runs on the monotonic clock so that a
// change of the wall clock does not stretch or cut a timed wait.
#pragma once

struct VlEvent;

// A new event, or null when the system refuses the resources.
VlEvent* vlEventCreate(bool manualReset, bool initiallySet);
void vlEventDestroy(VlEvent* event);

// Setting and resetting a null event does nothing.
void vlEventSet(VlEvent* event);
void vlEventReset(VlEvent* event);

// Waits until the event is set or timeoutMilliseconds have passed; a negative
// timeout waits without limit. Answers true when the event was set. A null
// event answers false at once.
bool vlEventWait(VlEvent* event, int timeoutMilliseconds);
