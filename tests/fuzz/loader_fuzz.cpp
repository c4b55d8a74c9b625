// Fuzz target for the image loader: each input is an image file, loaded by
// the real loader from a real file descriptor. A bad image must end with a
// message (vlError or an exit), never with a fault; AddressSanitizer turns any
// read or write outside the heap into a report.
//
// The loader may run only once per process and ends the process on every
// failure, so the harness links with --wrap for the three ways out and for
// the one heap allocation: the wrappers jump back here, and the allocation
// answers the same arena every time.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/host/image_file.h"
#include "vm/memory/heap_layout.h"
#include "vm/image/image_loader.h"
#include "vm/exec/stack_pages.h"

namespace {

jmp_buf escape;
bool loading;

constexpr uvlInt ArenaBytes = 256u << 20;
void* arena;

uvlInt initialGrowHeadroom;

[[noreturn]] void leave() {
  if (!loading) abort();
  longjmp(escape, 1);
}

void* mapArena() {
  // Below 2 GiB (object pointers are signed) and clear of the sanitizer's
  // shadow memory, which sits between 512 MiB and 1 GiB on i386.
  for (uvlIntptr_t hint = 0x48000000; hint + ArenaBytes <= 0x80000000u; hint += 1u << 24) {
    void* p = mmap(reinterpret_cast<void*>(hint), ArenaBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p == reinterpret_cast<void*>(hint)) return p;
    if (p != MAP_FAILED) munmap(p, ArenaBytes);
  }
  fprintf(stderr, "loader_fuzz: no arena below 2 GiB\n");
  abort();
}

}  // namespace

extern "C" {

void __real_vlError(const char* message);
[[noreturn]] void __wrap_vlError(const char* message) {
  if (!loading) __real_vlError(message);
  leave();
}

[[noreturn]] void __wrap_ioExitWithErrorCode(int status) {
  (void)status;
  leave();
}

void* __wrap_vlAllocateMemory(uvlInt minimumSize, uvlInt desiredSize) {
  (void)minimumSize;
  // A request the arena cannot hold is what no memory looks like to the loader.
  if (desiredSize > ArenaBytes) leave();
  madvise(arena, desiredSize, MADV_DONTNEED);  // every run starts on zeroed memory
  return arena;
}

int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  arena = mapArena();
  initialGrowHeadroom = growHeadroom;
  // The wrong-format path reads one character; never wait for it.
  if (!freopen("/dev/null", "r", stdin)) abort();
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The image lives in memory; the loader opens it by name like any file.
  int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != (ssize_t)size) abort();
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  vlImageFile file = vlImageFileOpen(path, "rb");
  close(fd);
  if (!file) abort();

  // The loader's inputs from the previous run are start-up settings again.
  desiredNumStackPages = 0;
  desiredEdenBytes = 0;
  desiredJexCodeSize = 0;
  extraVMMemory = 0;
  growHeadroom = initialGrowHeadroom;
  globalSessionID = 0;

  loading = true;
  if (setjmp(escape) == 0) readImageFromFileHeapSizeStartingAt(file, 0, 0);
  loading = false;
  vlImageFileClose(file);
  return 0;
}

}  // extern "C"
