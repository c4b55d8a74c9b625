// Asynchronous signals and the VM thread. A handler that runs on the VM thread
// pushes its frame below the stack pointer, which may be on a stack page
// while machine code runs there; so the VM thread blocks the asynchronous
// signals, and so does every thread started after it (they inherit its mask).
// One small thread takes them instead and gives each what it would have had
// without the blocking: its handler, or its default action. So Ctrl-C still
// ends the program as the interrupt signal does, Ctrl-Z still stops it, and
// a signal that the parent set to be ignored stays ignored (it is discarded
// before anyone could wait for it). Faults (segmentation, bus, illegal
// instruction, arithmetic, trap, bad system call, abort) stay unblocked: they
// arise on the faulting thread and the crash report handles them there.
#pragma once

extern "C" {

// Blocks the asynchronous signals on the calling thread and starts the thread
// that takes them. Called once, on the VM thread, before the VM starts threads
// of its own; later calls do nothing.
void vlBlockAsynchronousSignals(void);

}  // extern "C"
