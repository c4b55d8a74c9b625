// Where the fixture plug-ins live and how a test reaches them.
#include "tests/unit/test_plugins.h"

#include <dlfcn.h>

#include "platform/modules/plugin_registry.h"
#include "platform/startup/command_line.h"

// Points the VM's library search at the fixture directory and asks the dynamic loader whether a
// fixture library is still loaded.
const char* fixturePluginDirectory() { return ZERVAW_TEST_PLUGIN_DIR; }

void useFixturePlugins() {
  static char directory[] = ZERVAW_TEST_PLUGIN_DIR;
  static bool registered = false;
  vorlanePlugins = directory;
  vlVMOptionTraceModuleLoading = 0;
  if (!registered) {
    ioInitializeInternalPluginPrimitives();
    registered = true;
  }
}

bool fixtureLibraryResident(const std::string& fileName) {
  std::string path = std::string(ZERVAW_TEST_PLUGIN_DIR) + fileName;
  // RTLD_NOLOAD makes dlopen answer a handle only for a library already in the process, so the
  // probe itself loads nothing.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // the probe's own reference
  return true;
}
