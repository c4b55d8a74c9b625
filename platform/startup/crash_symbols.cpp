// The crash report's module table and address naming: the program by its
// symbol map (an nm listing beside it, "zervaw.map"), libraries by their
// exported symbols (dladdr), the code zone by the JIT's routine names. The
// table and the map are read once at start-up; lookups only read memory.
#include "platform/startup/crash_symbols.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/special_objects.h"

namespace {

constexpr int MaxModules = 256;
constexpr size_t ModuleNameBytes = 260;

// Selects the naming routine in symbolic_backtrace; each kind has its own source of function
// names.
enum class Finder { Executable, Library, CodeZone };

struct Module {
  char name[ModuleNameBytes];
  uvlIntptr_t base;
  uvlInt size;
  Finder find;
};

// Entry 0 is the program and stays there; the libraries follow in order of base address. A
// non-zero moduleCount also tells that the table has been read.
Module modules[MaxModules];
int moduleCount;

struct MapSymbol {
  uvlIntptr_t address;
  char* name;
};
// Sorted by address once reading ends, as the binary search in nameInProgram requires. The names
// are separate heap copies kept for the life of the process.
MapSymbol* mapSymbols;
int mapSymbolCount;

const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Callback of dl_iterate_phdr, where a non-zero answer stops the walk, as when the table is full.
// A module's range runs from its lowest loaded segment to the end of its highest, gaps included:
// segments at 0 (0x1000 bytes) and 0x2000 (0x500 bytes) give a size of 0x2500.
int addModule(dl_phdr_info* info, size_t, void*) {
  if (moduleCount >= MaxModules) return 1;
  uvlIntptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<uvlIntptr_t>(low, info->dlpi_addr + ph.p_vaddr);
    high = std::max<uvlIntptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (high == 0) return 0;
  Module& m = modules[moduleCount];
  // The program is known by being reported first, not by its name, which the loader may leave
  // empty; its path is therefore read from /proc/self/exe.
  const bool isProgram = moduleCount == 0;
  if (isProgram) {
    ssize_t n = readlink("/proc/self/exe", m.name, sizeof m.name - 1);
    // readlink writes no terminator, so one byte was held back for it. A failed read leaves an
    // empty name.
    m.name[n > 0 ? n : 0] = 0;
  } else {
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;  // the vdso has no file
    snprintf(m.name, sizeof m.name, "%s", info->dlpi_name);
  }
  m.base = low;
  m.size = static_cast<uvlInt>(high - low);
  m.find = isProgram ? Finder::Executable : Finder::Library;
  moduleCount++;
  return 0;
}

// The map's name: the program's path with the extension replaced by "map",
// or ".map" added when the name has none.
void readSymbolMap(const char* programPath) {
  char path[PATH_MAX + 8];
  snprintf(path, sizeof path, "%s", programPath);
  char* dot = strrchr(path, '.');
  // The dot counts only after the last slash: "/opt/run.bin" gives "/opt/run.map", but
  // "/opt/app.d/run" has its dot in a directory and gives "/opt/app.d/run.map".
  if (dot != nullptr && dot > strrchr(path, '/')) snprintf(dot + 1, sizeof path - static_cast<size_t>(dot + 1 - path), "map");
  else strncat(path, ".map", sizeof path - strlen(path) - 1);
  FILE* file = fopen(path, "r");
  if (file == nullptr) return;  // no map: the program's addresses stay unnamed
  int capacity = 4096;
  mapSymbols = static_cast<MapSymbol*>(malloc(sizeof(MapSymbol) * capacity));
  char line[1024];
  while (mapSymbols != nullptr && fgets(line, sizeof line, file) != nullptr) {
    unsigned long address;
    char type;
    // Keeps code symbols only, global (T) and local (t). Undefined symbols have no address in the
    // listing, so they fail the scan. A line "08049a10 t helper" yields address 0x08049a10 and the
    // name "helper".
    if (sscanf(line, "%lx %c", &address, &type) != 2 || (type != 'T' && type != 't')) continue;
    line[strcspn(line, "\r\n")] = 0;
    const char* last = strrchr(line, ' ');
    last = last ? last + 1 : line;
    if (strcmp(last, ".text") == 0 || *last == 0) continue;
    if (mapSymbolCount == capacity) {
      capacity *= 2;
      auto* grown = static_cast<MapSymbol*>(realloc(mapSymbols, sizeof(MapSymbol) * capacity));
      // A failed realloc leaves the old block valid, so the symbols read so far are kept, sorted
      // and used.
      if (grown == nullptr) break;
      mapSymbols = grown;
    }
    // The line buffer is overwritten by the next read, so the name needs its own copy.
    char* name = strdup(last);
    if (name == nullptr) break;
    mapSymbols[mapSymbolCount++] = {static_cast<uvlIntptr_t>(address), name};
  }
  fclose(file);
  // Stability matters for symbols that share an address: they keep the listing's order, and the
  // lookup then picks the last of them.
  if (mapSymbols != nullptr)
    std::stable_sort(mapSymbols, mapSymbols + mapSymbolCount,
                     [](const MapSymbol& a, const MapSymbol& b) { return a.address < b.address; });
}

// Finds the last symbol at or below the address. With symbols at 0x1000 and 0x1040, address 0x1050
// is named by the second with offset 0x10. An address below the first symbol, or a missing map,
// keeps the offset from the module base. Map addresses are compared as they stand, with no load
// offset added.
void nameInProgram(const Module& m, uvlIntptr_t address, SymbolicBacktraceEntry& e) {
  e.moduleName = baseName(m.name);
  e.offset = static_cast<uvlInt>(address - m.base);
  const MapSymbol* begin = mapSymbols;
  const MapSymbol* end = mapSymbols + mapSymbolCount;
  const MapSymbol* after = std::upper_bound(begin, end, address,
                                            [](uvlIntptr_t a, const MapSymbol& s) { return a < s.address; });
  if (mapSymbols == nullptr || after == mapSymbols) return;
  const MapSymbol* at = after - 1;
  e.functionName = at->name;
  e.offset = static_cast<uvlInt>(address - at->address);
}

void nameInLibrary(const Module& m, uvlIntptr_t address, SymbolicBacktraceEntry& e) {
  e.moduleName = baseName(m.name);
  e.offset = static_cast<uvlInt>(address - m.base);
  Dl_info info;
  // dladdr can succeed for an address inside a library without finding a symbol near it, so the
  // name and its address are tested too; otherwise the module offset stands.
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    e.functionName = info.dli_sname;
    e.offset = static_cast<uvlInt>(address - reinterpret_cast<uvlIntptr_t>(info.dli_saddr));
  }
}

void nameInCodeZone(const Module& m, uvlIntptr_t address, SymbolicBacktraceEntry& e) {
  e.moduleName = "JexCode";
  e.offset = static_cast<uvlInt>(address - m.base);
  // Named routines are tried before compiled methods. An address that belongs to neither keeps its
  // offset from the start of the zone.
  if (const char* name = codeEntryNameFor(address)) {
    e.functionName = name;
    e.offset = static_cast<uvlInt>(address - codeEntryFor(address));
    return;
  }
  if (JexMethod* jm = methodFor(address)) {
    if (jm->selector == nilObj) e.functionName = "Jex method with nil selector";
    else e.functionObject = jm->selector;
    e.offset = static_cast<uvlInt>(address - reinterpret_cast<uvlIntptr_t>(jm));
  }
}

// The code zone joins the table once the interpreter runs.
const Module* codeZoneModule(Module& scratch) {
  // Both are unset until the interpreter has its stack and image, and the zone's end is computed
  // from nilObj. The answer points into the caller's scratch, so it is valid only as long as that
  // is.
  if (stackLimit == nullptr || nilObj == 0) return nullptr;
  snprintf(scratch.name, sizeof scratch.name, "JexCode");
  scratch.base = jexCodeBase();
  // The zone is taken to end where nilObj lies. The cast through the unsigned type keeps an
  // address above 0x7FFFFFFF from being sign-extended.
  scratch.size = static_cast<uvlInt>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(nilObj)) - scratch.base);
  scratch.find = Finder::CodeZone;
  return &scratch;
}

}  // namespace

extern "C" {

void vlReadCrashSymbols(void) {
  // Makes repeated calls free, so the lookups below call this first and also work when start-up
  // did not.
  if (moduleCount != 0) return;
  dl_iterate_phdr(addModule, nullptr);
  // Sorting starts at entry 1 to keep the program at entry 0, whose path the next step uses to
  // find the map.
  std::sort(modules + 1, modules + moduleCount, [](const Module& a, const Module& b) { return a.base < b.base; });
  if (moduleCount > 0) readSymbolMap(modules[0].name);
}

int backtrace_from_fp(void* fp, void** addresses, int max) {
  if (max <= 0 || fp == nullptr) return 0;
  // If the stack's bounds cannot be had, this leaves the walk limited by the ordering, alignment
  // and count tests alone.
  uvlIntptr_t stackTop = UINTPTR_MAX;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low;
    size_t size;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) stackTop = reinterpret_cast<uvlIntptr_t>(low) + size;
    pthread_attr_destroy(&attr);
  }
  auto* frame = static_cast<void**>(fp);
  // In a frame, word 0 is the caller's saved frame pointer and word 1 the return address.
  if (reinterpret_cast<uvlIntptr_t>(frame) >= stackTop || frame[1] == nullptr) return 0;
  int count = 0;
  addresses[count++] = frame[1];
  for (;;) {
    auto* next = static_cast<void**>(frame[0]);
    const uvlIntptr_t n = reinterpret_cast<uvlIntptr_t>(next);
    // Callers lie higher on the stack, so each frame must be above the last, which also rules out
    // loops. The 8 bytes are the two words read next: with the top at 0xC0000000, a frame at
    // 0xBFFFFFF8 just fits and one at 0xBFFFFFFC ends the walk. So does a null return address.
    if (n >= stackTop || next <= frame || n <= reinterpret_cast<uvlIntptr_t>(fp) || (n & 3) != 0 || count >= max ||
        n + 8 > stackTop || next[1] == nullptr)
      break;
    addresses[count++] = next[1];
    frame = next;
  }
  return count;
}

int symbolic_backtrace(int count, void** addresses, SymbolicBacktraceEntry* entries) {
  vlReadCrashSymbols();
  Module scratch;
  const Module* zone = codeZoneModule(scratch);
  for (int i = 0; i < count; i++) {
    const uvlIntptr_t a = reinterpret_cast<uvlIntptr_t>(addresses[i]);
    SymbolicBacktraceEntry& e = entries[i];
    e = {nullptr, nullptr, 0, 0};
    const Module* found = nullptr;
    for (int m = 0; m < moduleCount && found == nullptr; m++)
      if (a >= modules[m].base && a <= modules[m].base + modules[m].size) found = &modules[m];
    // The zone is tried only after the whole table, so a loaded module wins where ranges meet; the
    // end address itself counts as inside.
    if (found == nullptr && zone != nullptr && a >= zone->base && a <= zone->base + zone->size) found = zone;
    if (found == nullptr) continue;
    switch (found->find) {
      case Finder::Executable: nameInProgram(*found, a, e); break;
      case Finder::Library: nameInLibrary(*found, a, e); break;
      case Finder::CodeZone: nameInCodeZone(*found, a, e); break;
    }
  }
  return count;
}

void print_backtrace(FILE* stream, int count, int max, void** addresses, SymbolicBacktraceEntry* entries) {
  for (int i = 0; i < count; i++) {
    const SymbolicBacktraceEntry& e = entries[i];
    const char* name = e.functionName;
    int length = name ? static_cast<int>(strlen(name)) : 3;
    // The characters start 8 bytes into the object and have no terminator, so the length comes
    // from its header: 4 bytes for each slot counted in byte 7, less the unused bytes given by
    // bits 24 to 26 of the first word. Three slots with 2 unused give 4 * 3 - 2 = 10.
    if (e.functionObject != 0) {
      name = reinterpret_cast<const char*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(e.functionObject) + 8));
      length = static_cast<int>(4 * (*reinterpret_cast<const uint8_t*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(e.functionObject) + 7))) -
                                ((*reinterpret_cast<const uint32_t*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(e.functionObject))) >> 24) & 7));
    }
    fprintf(stream, "\t[%p] %.*s + 0x%lx in %s\n", addresses[i], length, name ? name : "???",
            static_cast<unsigned long>(e.offset), e.moduleName ? e.moduleName : "???");
  }
  // A chain that ends exactly at max also gets this line, since the count alone cannot tell the
  // two cases apart.
  if (count >= max) fprintf(stream, "\t...\n");
}

void printModuleInfo(FILE* stream) {
  vlReadCrashSymbols();
  Module scratch;
  const Module* zone = codeZoneModule(scratch);
  bool zoneDone = zone == nullptr;
  for (int m = 0; m < moduleCount; m++) {
    // Puts the zone's line before the first module with a higher base. If there is none, the line
    // after the loop prints it last.
    if (!zoneDone && zone->base < modules[m].base) {
      fprintf(stream, "\t%0*lx - %0*lx: %s\n", 8, static_cast<unsigned long>(zone->base), 8,
              static_cast<unsigned long>(zone->base + zone->size), zone->name);
      fflush(stream);
      zoneDone = true;
    }
    fprintf(stream, "\t%0*lx - %0*lx: %s\n", 8, static_cast<unsigned long>(modules[m].base), 8,
            static_cast<unsigned long>(modules[m].base + modules[m].size), modules[m].name);
    fflush(stream);
  }
  if (!zoneDone)
    fprintf(stream, "\t%0*lx - %0*lx: %s\n", 8, static_cast<unsigned long>(zone->base), 8,
            static_cast<unsigned long>(zone->base + zone->size), zone->name);
}

}  // extern "C"
