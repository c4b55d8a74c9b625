// Operating-system memory over mmap/munmap/mprotect. The search for a block
// steps a hint upward in 1 MiB steps and maps with MAP_FIXED_NOREPLACE, so a
// block is only ever placed in a free range at the address asked for.
#include "platform/host/os_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/host/messages.h"

extern "C" {
uvlInt pageSize;
uvlInt pageMask;
uvlInt minAppAddr;
uvlInt maxAppAddr;
}

namespace {

constexpr uvlInt OneMiB = 1u << 20;

// Stands for the top of the program's static data.
char staticMarker;

// The system's page facts. The segment search needs them before (and
// independently of) the start-up allocation, which alone sets pageSize.
struct SystemMemory {
  uvlInt pageSize;
  uvlInt minAddress;
  uvlInt maxAddress;
};

const SystemMemory& systemMemory() {
  static const SystemMemory info = [] {
    SystemMemory m{};
    long page = sysconf(_SC_PAGESIZE);
    m.pageSize = page > 0 ? static_cast<uvlInt>(page) : 4096;
    // The kernel refuses mappings below vm.mmap_min_addr.
    m.minAddress = m.pageSize;
    if (FILE* f = fopen("/proc/sys/vm/mmap_min_addr", "re")) {
      unsigned long min = 0;
      if (fscanf(f, "%lu", &min) == 1 && min > m.minAddress) m.minAddress = static_cast<uvlInt>(min);
      fclose(f);
    }
    m.maxAddress = VlMemoryCeiling - 1;
    return m;
  }();
  return info;
}

// Rounds up to a multiple of a power of two (in 64 bits, so nothing wraps).
uvlLong roundUp(uvlLong value, uvlInt unit) { return (value + unit - 1) & ~static_cast<uvlLong>(unit - 1); }

int protectPages(uvlInt start, uvlInt end, int protection, const char* label) {
  const uvlInt page = systemMemory().pageSize;
  uvlLong first = start & ~static_cast<uvlLong>(page - 1);
  uvlLong last = roundUp(end, page);
  if (last <= first) return 1;
  if (mprotect(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(first)), static_cast<size_t>(last - first),
               protection) == 0)
    return 1;
  vlWin32PrintLastError(label);
  return 0;
}
}  // namespace

extern "C" {

uvlInt vlSystemPageSize(void) { return systemMemory().pageSize; }

void* vlAllocateMemory(uvlInt minimumSize, uvlInt desiredSize) {
  (void)minimumSize;
  if (pageSize != 0) {
    vlMessageBox(VL_MB_OK | VL_MB_ICONERROR, "VM Error:", "vlAllocateMemory already called");
    exit(1);
  }
  const SystemMemory& system = systemMemory();
  pageSize = system.pageSize;
  pageMask = 0u - pageSize;
  minAppAddr = system.minAddress;
  maxAppAddr = system.maxAddress;

  // Start above everything the process already uses: its static data and the
  // C heap. A C-heap block above the ceiling (an allocator that maps its own
  // arenas high) says nothing about the low address space and is ignored.
  void* probe = malloc(1);
  uvlInt heapTop = static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(probe));
  uvlInt top = static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(&staticMarker));
  if (heapTop > top && heapTop < VlMemoryCeiling) top = heapTop;
  free(probe);
  uvlInt unit = pageSize > OneMiB ? pageSize : OneMiB;
  uvlInt hint = static_cast<uvlInt>(roundUp(top, unit));

  uvlInt size = static_cast<uvlInt>(roundUp(desiredSize, pageSize));
  uvlInt allocated = 0;
  errno = 0;
  void* block = size == 0 ? nullptr
                          : vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(
                                size, reinterpret_cast<void*>(static_cast<uvlIntptr_t>(hint)), &allocated);
  if (block == nullptr) {
    // The status must never read as success: errno may be 0 here, or a
    // multiple of 256.
    int error = errno;
    vlMessageBox(VL_MB_OK | VL_MB_ICONERROR, "VM Error:",
                 "Unable to allocate %u bytes for the heap below address %#x", desiredSize, VlMemoryCeiling);
    exit((error & 0xFF) != 0 ? error : 1);
  }
  return block;
}

void* vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(uvlInt size, void* minimumAddress,
                                                          uvlInt* allocatedSizeOut) {
  const SystemMemory& system = systemMemory();
  const uvlInt page = system.pageSize;
  const uvlInt step = page > OneMiB ? page : OneMiB;
  const uvlLong wanted = roundUp(size, page);
  const uvlLong minimum = reinterpret_cast<uvlIntptr_t>(minimumAddress);
  if (wanted == 0) return nullptr;
  for (uvlLong address = roundUp(minimum, page); address + wanted <= VlMemoryCeiling; address += step) {
    if (address < system.minAddress || address > system.maxAddress) continue;
    void* want = reinterpret_cast<void*>(static_cast<uvlIntptr_t>(address));
    void* got = mmap(want, static_cast<size_t>(wanted), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
      if (errno == EEXIST) continue;  // part of the range is in use
      return nullptr;                 // the system refuses: no memory
    }
    uvlLong at = reinterpret_cast<uvlIntptr_t>(got);
    if (at >= minimum && at <= address + step && at + wanted <= VlMemoryCeiling) {
      if (allocatedSizeOut) *allocatedSizeOut = static_cast<uvlInt>(wanted);
      return got;
    }
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a
    // hint and may place the block elsewhere: give it back and go on.
    if (munmap(got, static_cast<size_t>(wanted)) != 0) {
      vlMessageBox(VL_MB_OK | VL_MB_ICONERROR, "VM Warning:",
                   "Unable to VirtualFree committed memory (%u bytes requested), Error: %ul",
                   static_cast<uvlInt>(wanted), static_cast<unsigned>(errno));
    }
  }
  return nullptr;
}

int vlDeallocateMemorySegmentAtOfSize(void* address, uvlInt size) {
  const uvlInt page = systemMemory().pageSize;
  if (munmap(address, static_cast<size_t>(roundUp(size, page))) == 0) return 1;
  vlMessageBox(VL_MB_OK | VL_MB_ICONERROR, "VM Warning:",
               "Unable to VirtualFree committed memory (%u bytes requested), Error: %ul", size,
               static_cast<unsigned>(errno));
  // The box's answer (OK) would read as success.
  return 0;
}

int vlMakeMemoryExecutableFromTo(uvlInt start, uvlInt end) {
  return protectPages(start, end, PROT_READ | PROT_WRITE | PROT_EXEC, "VirtualProtect(x,y,PAGE_EXECUTE_READWRITE)");
}

int vlMakeMemoryNotExecutableFromTo(uvlInt start, uvlInt end) {
  return protectPages(start, end, PROT_READ | PROT_WRITE, "VirtualProtect(x,y,PAGE_READWRITE)");
}

}  // extern "C"
