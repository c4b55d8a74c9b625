// The registry of internal export tables and the lookup of a function in
// them. Growth keeps the array null-terminated at every step, so a scan never
// needs the size.
#include "platform/modules/plugin_registry.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/messages.h"
#include "plugins/BitBltPlugin/bitblt_plugin.h"
#include "plugins/DropPlugin/drop_plugin.h"
#include "plugins/FilePlugin/file_plugin.h"
#include "plugins/FloatArrayPlugin/float_array_plugin.h"
#include "plugins/FloatMathPlugin/float_math_plugin.h"
#include "plugins/IA32ABI/ia32abi_plugin.h"
#include "plugins/K2DPlugin/k2d_plugin.h"
#include "plugins/LargeIntegers/large_integers.h"
#include "plugins/LocalePlugin/locale_plugin.h"
#include "plugins/Matrix2x3Plugin/matrix2x3_plugin.h"
#include "plugins/MiscPrimitivePlugin/misc_primitive_plugin.h"
#include "plugins/SecurityPlugin/security_plugin.h"
#include "plugins/SocketPlugin/socket_plugin.h"
#include "plugins/VorlaneFFIPrims/vorlane_ffi_prims.h"
#include "plugins/Win32PraxelPlugin/praxel_plugin.h"
#include "plugins/ZipPlugin/zip_plugin.h"
#include "vm/prims/vm_exports.h"

extern "C" {

namespace {
ExportEntry* initialExports[1] = {nullptr};
}

ExportEntry** pluginExports = initialExports;
vlInt pluginExportsSize = 0;
vlInt pluginExportsCapacity = 0;

ExportEntry os_exports[] = {
    {nullptr, nullptr, nullptr},
};

ExportEntry* ioAddInternalPluginPrimitives(ExportEntry* table) {
  if (pluginExportsSize >= pluginExportsCapacity) {
    vlInt slots = pluginExportsCapacity * 2 + 1;
    if (slots < 9) slots = 9;
    auto grown = static_cast<ExportEntry**>(calloc(static_cast<size_t>(slots), sizeof(ExportEntry*)));
    if (grown == nullptr) vlError("out of memory for the plug-in export tables");
    memcpy(grown, pluginExports, static_cast<size_t>(pluginExportsSize) * sizeof(ExportEntry*));
    if (pluginExports != initialExports) free(pluginExports);
    pluginExports = grown;
    pluginExportsCapacity = slots - 1;
  }
  pluginExports[pluginExportsSize++] = table;
  return table;
}

void ioInitializeInternalPluginPrimitives(void) {
  ioAddInternalPluginPrimitives(vm_exports);
  ioAddInternalPluginPrimitives(os_exports);
  // The internal plug-ins, always in this order: lookups answer the first
  // match, so the order decides between rows of the same name.
  ioAddInternalPluginPrimitives(VorlaneFFIPrims_exports);
  ioAddInternalPluginPrimitives(IA32ABI_exports);
  ioAddInternalPluginPrimitives(FilePlugin_exports);
  ioAddInternalPluginPrimitives(LargeIntegers_exports);
  ioAddInternalPluginPrimitives(LocalePlugin_exports);
  ioAddInternalPluginPrimitives(MiscPrimitivePlugin_exports);
  ioAddInternalPluginPrimitives(SecurityPlugin_exports);
  ioAddInternalPluginPrimitives(SocketPlugin_exports);
  ioAddInternalPluginPrimitives(K2DPlugin_exports);
  ioAddInternalPluginPrimitives(BitBltPlugin_exports);
  ioAddInternalPluginPrimitives(FloatArrayPlugin_exports);
  ioAddInternalPluginPrimitives(FloatMathPlugin_exports);
  ioAddInternalPluginPrimitives(Matrix2x3Plugin_exports);
  ioAddInternalPluginPrimitives(DropPlugin_exports);
  ioAddInternalPluginPrimitives(ZipPlugin_exports);
  ioAddInternalPluginPrimitives(Win32PraxelPlugin_exports);
}

namespace {
inline bool isEmptyName(const char* name) { return name == nullptr || name[0] == '\0'; }
inline bool isEndRow(const ExportEntry& row) {
  return (row.pluginName == nullptr && row.primitiveName == nullptr) ||
         (row.pluginName != nullptr && row.pluginName[0] == '\0' && row.primitiveName != nullptr &&
          row.primitiveName[0] == '\0');
}
}  // namespace

void* findInternalFunctionIn(const char* functionName, const char* pluginName, vlInt /*nameLength*/,
                             vlInt* depthOut) {
  if (isEmptyName(functionName)) functionName = nullptr;
  if (isEmptyName(pluginName)) pluginName = nullptr;
  for (vlInt t = 0; pluginExports[t] != nullptr; t++) {
    for (const ExportEntry* row = pluginExports[t]; !isEndRow(*row); row++) {
      bool rowIsVM = isEmptyName(row->pluginName);
      bool moduleMatches = pluginName == nullptr ? rowIsVM : !rowIsVM && strcmp(row->pluginName, pluginName) == 0;
      if (!moduleMatches) continue;
      bool nameMatches = functionName == nullptr ? isEmptyName(row->primitiveName)
                                                 : !isEmptyName(row->primitiveName) &&
                                                       strcmp(row->primitiveName, functionName) == 0;
      if (!nameMatches) continue;
      // The depth byte sits right after the row's own terminator. The row's
      // length, not the caller's, finds it: the two agree on every match of a
      // NUL-free name, and the row's cannot point past its own string.
      if (depthOut != nullptr && row->primitiveName != nullptr) {
        signed char depth = static_cast<signed char>(row->primitiveName[strlen(row->primitiveName) + 1]);
        if (depth == EntryPointMarker) continue;
        *depthOut = depth;
      }
      return row->address;
    }
  }
  return nullptr;
}

}  // extern "C"
