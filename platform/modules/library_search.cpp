// The library search for plug-in modules and the symbol lookups in a loaded
// library. Libraries open RTLD_NOW | RTLD_LOCAL: an unresolved symbol fails
// the load, and one plug-in's symbols never satisfy another's.
#include "platform/modules/library_search.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/startup/command_line.h"

extern "C" {

const char* const moduleNamePatterns[3] = {"%s%s", "%s%s.so", "%slib%s.so"};
char moduleNameBuffer[ModuleNameBufferSize];

namespace {

// Only a bare name is searched for: a separator or a parent step would let a
// named primitive open any file on the system.
bool isBareModuleName(const char* name) { return strchr(name, '/') == nullptr && strstr(name, "..") == nullptr; }

void* loadWithPrefix(const char* prefix, const char* pluginName) {
  for (const char* pattern : moduleNamePatterns) {
    int length = snprintf(moduleNameBuffer, sizeof moduleNameBuffer, pattern, prefix, pluginName);
    if (length < 0 || static_cast<size_t>(length) >= sizeof moduleNameBuffer) continue;
    if (void* handle = dlopen(moduleNameBuffer, RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

}  // namespace

void* ioLoadModule(const char* pluginName) {
  if (pluginName == nullptr || pluginName[0] == '\0') return nullptr;
  if (isBareModuleName(pluginName)) {
    if (vorlanePlugins != nullptr && vorlanePlugins[0] != '\0')
      if (void* handle = loadWithPrefix(vorlanePlugins, pluginName)) return handle;
    if (void* handle = loadWithPrefix("", pluginName)) return handle;
  }
  if (vlVMOptionTraceModuleLoading) fprintf(stderr, "Failed to load module: %s\n", pluginName);
  return nullptr;
}

vlInt ioFreeModule(void* moduleHandle) { return moduleHandle != nullptr && dlclose(moduleHandle) == 0 ? 1 : 0; }

void* ioFindExternalFunctionInAccessorDepthInto(const char* lookupName, void* moduleHandle, vlInt* depthOut) {
  if (lookupName == nullptr || lookupName[0] == '\0' || moduleHandle == nullptr) return nullptr;
  void* function = dlsym(moduleHandle, lookupName);
  if (function == nullptr || depthOut == nullptr) return function;
  char depthName[AccessorDepthNameBufferSize];
  int length = snprintf(depthName, sizeof depthName, "%sAccessorDepth", lookupName);
  if (length < 0 || static_cast<size_t>(length) >= sizeof depthName) return nullptr;
  auto depth = static_cast<const signed char*>(dlsym(moduleHandle, depthName));
  *depthOut = depth != nullptr ? *depth : -1;
  return function;
}

}  // extern "C"
