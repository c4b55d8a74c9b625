// Module binding: the list of bound modules, the module protocol, the
// counted-name entry points the primitives call, unloading and listing.
// A module is bound once and stays bound until the image unloads it; a
// binding that any step refuses leaves nothing behind.
#include "platform/modules/module_loader.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/messages.h"
#include "platform/modules/library_search.h"
#include "platform/modules/plugin_registry.h"
#include "platform/modules/interpreter_proxy.h"

extern "C" {

ModuleEntry* firstModule = nullptr;
ModuleEntry* vorlaneModule = nullptr;

namespace {

constexpr size_t MaxCountedName = 255;

using GetModuleNameFn = const char* (*)(void);
using SetInterpreterFn = vlInt (*)(VirtualMachine*);
using ModuleFlagFn = vlInt (*)(void);
using ModuleUnloadedFn = void (*)(const char*);

ModuleEntry* newModuleEntry(const char* name, void* handle, int ffiLoaded) {
  size_t length = strlen(name);
  auto entry = static_cast<ModuleEntry*>(calloc(1, sizeof(ModuleEntry) + length + 16));
  if (entry == nullptr) vlError("out of memory for a module entry");
  entry->handle = handle;
  entry->ffiLoaded = ffiLoaded;
  memcpy(entry->name, name, length + 1);
  return entry;
}

void ensureVorlaneModule() {
  if (vorlaneModule == nullptr) vorlaneModule = newModuleEntry("", nullptr, 1);
}

inline bool isInternal(const ModuleEntry* entry) { return entry->handle == vorlaneModule->handle; }

// A function of the module: from the export tables for an internal module,
// from the library otherwise.
void* moduleFunction(const ModuleEntry* entry, const char* functionName) {
  if (isInternal(entry))
    return findInternalFunctionIn(functionName, entry->name, static_cast<vlInt>(strlen(functionName)), nullptr);
  return ioFindExternalFunctionInAccessorDepthInto(functionName, entry->handle, nullptr);
}

void unlinkModule(ModuleEntry* entry) {
  for (ModuleEntry** link = &firstModule; *link != nullptr; link = &(*link)->next)
    if (*link == entry) {
      *link = entry->next;
      return;
    }
}

// The protocol, in its fixed order; every step may refuse the binding.
bool moduleAcceptsBinding(const ModuleEntry* entry, const char* pluginName) {
  auto getModuleName = reinterpret_cast<GetModuleNameFn>(moduleFunction(entry, "getModuleName"));
  auto setInterpreter = reinterpret_cast<SetInterpreterFn>(moduleFunction(entry, "setInterpreter"));
  auto initialiseModule = reinterpret_cast<ModuleFlagFn>(moduleFunction(entry, "initialiseModule"));
  if (getModuleName != nullptr) {
    const char* given = getModuleName();
    if (given == nullptr || strncmp(given, pluginName, strlen(pluginName)) != 0) return false;
  }
  if (setInterpreter == nullptr || setInterpreter(vlGetInterpreterProxy()) == 0) return false;
  return initialiseModule == nullptr || initialiseModule() != 0;
}

// The counted bytes as a C string in buffer (MaxCountedName + 1 bytes), or
// false when they do not fit or hold a NUL, which no module or function name
// can: a cut name must never bind what its prefix names.
bool copyCountedName(char* buffer, vlInt bytes, vlInt length) {
  if (length < 0 || static_cast<size_t>(length) > MaxCountedName) return false;
  if (length > 0 && bytes == 0) return false;
  memcpy(buffer, reinterpret_cast<const char*>(static_cast<uvlIntptr_t>(bytes)), static_cast<size_t>(length));
  buffer[length] = '\0';
  return strlen(buffer) == static_cast<size_t>(length);
}

void* functionInModule(const ModuleEntry* entry, const char* functionName, vlInt* depthOut) {
  if (isInternal(entry))
    return findInternalFunctionIn(functionName, entry->name, static_cast<vlInt>(strlen(functionName)), depthOut);
  return ioFindExternalFunctionInAccessorDepthInto(functionName, entry->handle, depthOut);
}

}  // namespace

ModuleEntry* findOrLoadModule(const char* pluginName, vlInt ffiLoad) {
  ensureVorlaneModule();
  if (pluginName == nullptr || pluginName[0] == '\0') return vorlaneModule;
  for (ModuleEntry* entry = firstModule; entry != nullptr; entry = entry->next)
    if (strcmp(entry->name, pluginName) == 0) return entry;
  void* handle = ioLoadModule(pluginName);
  if (ffiLoad) {
    if (handle == nullptr) return nullptr;
    ModuleEntry* entry = newModuleEntry(pluginName, handle, 1);
    entry->next = firstModule;
    firstModule = entry;
    return entry;
  }
  if (handle == nullptr &&
      findInternalFunctionIn("setInterpreter", pluginName, static_cast<vlInt>(strlen("setInterpreter")), nullptr) ==
          nullptr)
    return nullptr;
  // On the list before the protocol runs, so that a module that binds its own
  // functions by name during setInterpreter finds itself instead of loading
  // itself again.
  ModuleEntry* entry = newModuleEntry(pluginName, handle, 0);
  entry->next = firstModule;
  firstModule = entry;
  if (moduleAcceptsBinding(entry, pluginName)) return entry;
  if (handle != nullptr) ioFreeModule(handle);
  unlinkModule(entry);
  free(entry);
  return nullptr;
}

void* ioLoadFunctionFrom(const char* functionName, const char* pluginName) {
  ModuleEntry* entry = findOrLoadModule(pluginName, 0);
  if (entry == nullptr) return nullptr;
  if (functionName == nullptr) return reinterpret_cast<void*>(1);
  return moduleFunction(entry, functionName);
}

void* ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
    vlInt functionName, vlInt functionLength, vlInt moduleName, vlInt moduleLength, vlInt* accessorDepthOut) {
  char function[MaxCountedName + 1], module[MaxCountedName + 1];
  if (functionLength == 0 || !copyCountedName(function, functionName, functionLength) ||
      !copyCountedName(module, moduleName, moduleLength))
    return nullptr;
  ModuleEntry* entry = findOrLoadModule(module, 0);
  return entry == nullptr ? nullptr : functionInModule(entry, function, accessorDepthOut);
}

void* ioLoadExternalFunctionOfLengthFromModuleOfLength(vlInt functionName, vlInt functionLength, vlInt moduleName,
                                                      vlInt moduleLength) {
  // Only named-primitive calls use the counted forms: asking for the depth
  // keeps them off the entry points, which expect arguments of their own.
  vlInt unusedDepth;
  return ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(functionName, functionLength, moduleName,
                                                                           moduleLength, &unusedDepth);
}

void* ioLoadModuleOfLength(vlInt moduleNameIndex, vlInt moduleLength) {
  char module[MaxCountedName + 1];
  if (!copyCountedName(module, moduleNameIndex, moduleLength)) return nullptr;
  ModuleEntry* entry = findOrLoadModule(module, 1);
  return entry == nullptr ? nullptr : entry->handle;
}

void* ioLoadSymbolOfLengthFromModule(vlInt functionNameIndex, vlInt functionLength, vlInt moduleHandle) {
  char function[MaxCountedName + 1];
  if (functionLength == 0 || !copyCountedName(function, functionNameIndex, functionLength)) return nullptr;
  void* handle = reinterpret_cast<void*>(static_cast<uvlIntptr_t>(moduleHandle));
  if (handle == nullptr) return findInternalFunctionIn(function, nullptr, functionLength, nullptr);
  // The handle comes from the image: only a library bound here is searched,
  // a stale or made-up one finds nothing rather than reaching dlsym.
  for (ModuleEntry* entry = firstModule; entry != nullptr; entry = entry->next)
    if (entry->handle == handle) return ioFindExternalFunctionInAccessorDepthInto(function, handle, nullptr);
  return nullptr;
}

vlInt ioUnloadModule(const char* moduleName) {
  if (moduleName == nullptr || moduleName[0] == '\0' || vorlaneModule == nullptr) return 0;
  ModuleEntry* entry = firstModule;
  while (entry != nullptr && strcmp(entry->name, moduleName) != 0) entry = entry->next;
  if (entry == nullptr) return 1;
  if (!entry->ffiLoaded) {
    auto shutdownModule = reinterpret_cast<ModuleFlagFn>(moduleFunction(entry, "shutdownModule"));
    if (shutdownModule != nullptr && shutdownModule() == 0) return 0;
  }
  for (ModuleEntry* other = firstModule; other != nullptr; other = other->next) {
    if (other == entry) continue;
    if (auto moduleUnloaded = reinterpret_cast<ModuleUnloadedFn>(moduleFunction(other, "moduleUnloaded")))
      moduleUnloaded(entry->name);
  }
  if (entry->handle != nullptr) ioFreeModule(entry->handle);
  unlinkModule(entry);
  free(entry);
  return 1;
}

vlInt ioUnloadModuleOfLength(vlInt moduleName, vlInt moduleLength) {
  if (moduleLength < 0 || moduleLength >= 256) return 0;
  char module[MaxCountedName + 1];
  // A name holding a NUL names no bound module; its prefix must not be hit.
  if (!copyCountedName(module, moduleName, moduleLength)) return moduleLength == 0 ? 0 : 1;
  return ioUnloadModule(module);
}

const char* ioListBuiltinModule(vlInt moduleIndex) {
  if (moduleIndex <= 0) return nullptr;
  vlInt seen = 0;
  for (vlInt t = 0; pluginExports[t] != nullptr; t++)
    for (const ExportEntry* row = pluginExports[t]; row->pluginName != nullptr || row->primitiveName != nullptr; row++) {
      if (row->primitiveName == nullptr || strcmp(row->primitiveName, "setInterpreter") != 0) continue;
      if (++seen != moduleIndex) continue;
      auto getModuleName = reinterpret_cast<GetModuleNameFn>(
          findInternalFunctionIn("getModuleName", row->pluginName, static_cast<vlInt>(strlen("getModuleName")), nullptr));
      const char* given = getModuleName != nullptr ? getModuleName() : nullptr;
      return given != nullptr ? given : row->pluginName;
    }
  return nullptr;
}

const char* ioListLoadedModule(vlInt moduleIndex) {
  if (moduleIndex <= 0) return nullptr;
  ModuleEntry* entry = firstModule;
  for (vlInt i = 1; entry != nullptr && i < moduleIndex; i++) entry = entry->next;
  if (entry == nullptr) return nullptr;
  auto getModuleName = reinterpret_cast<GetModuleNameFn>(moduleFunction(entry, "getModuleName"));
  const char* given = getModuleName != nullptr ? getModuleName() : nullptr;
  return given != nullptr ? given : entry->name;
}

}  // extern "C"
