// The event and interrupt check: the request that any thread may make.
#include "vm/event_check.h"

#include "vm/stack_pages.h"

extern "C" {

void (*interruptCheckChain)(void);
uvlLong statForceInterruptCheck;

vlInt forceInterruptCheck(void) {
  if (stackLimit == nullptr) return 0;
  char* const allOnes = reinterpret_cast<char*>(~static_cast<uvlIntptr_t>(0));
  if (StackPage* page = stackPage) page->stackLimit = allOnes;
  stackLimit = allOnes;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (void (*chain)(void) = interruptCheckChain) chain();
  // Relaxed: only a statistic, and other threads may count too.
  __atomic_fetch_add(&statForceInterruptCheck, 1, __ATOMIC_RELAXED);
  return 0;
}

}  // extern "C"
