// The VM with the collectors' test switches set from its first options, for
// running test programs under the heap checks and under collection stress:
//   checked_vm [--check-for-leaks=BITS] [--gc-stress] [--eden-bytes=N] [--report]
//              <zervaw's own arguments>
// --report prints the collections' counts and times on the error stream at
// exit; --eden-bytes sets the desired eden size, as the image header would.
// Everything after these options goes to the VM unchanged. Under stress
// every event check scavenges and asks for the next one, so that the program
// scavenges at about every frame build and backward jump from its start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/startup/entry.h"
#include "vm/exec/event_check.h"
#include "vm/gc/full_gc.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/stack_pages.h"
#include "vm/image/image_loader.h"
#include "vm/debug/leak_checks.h"
#include "vm/gc/scavenger.h"

namespace {
void reportCollections() {
  std::fprintf(stderr, "collections: %ld scavenges, %ld full; %llu us scavenging, %llu us in full collections\n",
               static_cast<long>(statScavenges), static_cast<long>(statFullGCs),
               static_cast<unsigned long long>(statScavengeGCUsecs), static_cast<unsigned long long>(statFullGCUsecs));
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> vmArgs{argv[0]};
  int i = 1;
  for (; i < argc; i++) {
    if (std::strncmp(argv[i], "--check-for-leaks=", 18) == 0) {
      checkForLeaks = static_cast<vlInt>(std::strtol(argv[i] + 18, nullptr, 0));
    } else if (std::strncmp(argv[i], "--eden-bytes=", 13) == 0) {
      desiredEdenBytes = static_cast<vlInt>(std::strtol(argv[i] + 13, nullptr, 0));
    } else if (std::strcmp(argv[i], "--report") == 0) {
      std::atexit(reportCollections);
    } else if (std::strcmp(argv[i], "--gc-stress") == 0) {
      gcStressFlag = 1;
      needGCFlag = 1;
      // The first check is requested as soon as the stack zone exists (a
      // program may end before the heartbeat's first beat).
      std::thread([] {
        while (stackLimit == nullptr) std::this_thread::yield();
        forceInterruptCheck();
      }).detach();
    } else {
      break;
    }
  }
  for (; i < argc; i++) vmArgs.push_back(argv[i]);
  vmArgs.push_back(nullptr);
  return vorlane_main(static_cast<int>(vmArgs.size()) - 1, vmArgs.data());
}
