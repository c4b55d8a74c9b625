// External semaphores: any thread may ask for the semaphore at a 1-based index
// of the image's external-objects array to be signalled; the VM thread
// carries the requests out at its next interrupt check.
//
// Each index has a request count (raised by signallers with one locked 16-bit
// add) and a response count (raised only by the VM thread); signals are owed
// while they differ, so every request is answered by exactly one signal and
// up to 65535 may be owed per index between two scans. The tide, the lowest
// and highest index with owed signals, keeps the scan short. It is one 8-byte
// word (low index in its low half, high in its high half): signallers widen
// it with compare-and-swap and the VM thread takes it with one exchange, so
// no widening can fall between a read and a reset and be lost.
//
// The table is reserved once at its largest size (65536 entries, 256 KB of
// address space, touched only as far as it is used) and never moves: growing
// it only raises numSignalRequests, so a signaller never writes into storage
// that is being replaced.
//
// Indices beyond the external-objects array are not signalled: their requests
// stay owed, and the VM thread keeps their range aside and carries them out
// once the array is large enough.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

constexpr vlInt MaxExternalSemaphoreTableSize = 65536;
constexpr vlInt InitialExternalSemaphoreTableSize = 256;

struct SignalRequest {
  int16_t requests;   // any thread, atomically
  int16_t responses;  // the VM thread
};
static_assert(sizeof(SignalRequest) == 4);

extern "C" {

extern SignalRequest* signalRequests;
extern vlInt numSignalRequests;
extern vlInt checkSignalRequests;

// Makes the table 256 entries when it has fewer.
void ioInitExternalSemaphores(void);
// Grows the table to the smallest power of two not below n (at most 65536);
// it never shrinks. Answers the table's size.
vlInt ioSetMaxExtSemTableSize(vlInt n);
vlInt ioGetMaxExtSemTableSize(void);

// Any thread. Answers 1 when the request was recorded, 0 for an index outside
// 1..numSignalRequests.
vlInt signalSemaphoreWithIndex(vlInt index);
// The same, and wakes a VM thread that idles in its timed wait.
vlInt synchronizedSignalSemaphoreWithIndex(vlInt index);

// VM thread: signals every owed request of the indices 1..externalObjectsSize;
// answers whether a signal resumed a process that may preempt the active one.
vlInt doSignalExternalSemaphores(vlInt externalObjectsSize);

}  // extern "C"

// doSignalExternalSemaphores with the signalling step given: signal(index)
// carries out one signal of a 1-based index and answers whether it switched
// processes. For tests, which count the signals instead.
bool drainSignalRequests(vlInt externalObjectsSize, bool (*signal)(vlInt index));
