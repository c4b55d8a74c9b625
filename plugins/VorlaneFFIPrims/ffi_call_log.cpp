// VorlaneFFIPrims' call log: the file named by the image to which each
// call-out writes its function's name, opened under the same security rules
// as any file the image writes.
#include <cstdio>
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/FilePlugin/file_plugin.h"
#include "plugins/VorlaneFFIPrims/ffi_callouts.h"

extern "C" {
vlInt ffiLogEnabled = 0;
}

namespace {

VirtualMachine& vm() { return *interpreterProxy; }

FILE* ffiLogFile = nullptr;

// Longest log file name accepted, in bytes.
constexpr vlInt MaxLogNameLength = 4095;

using OpenHook = vlInt (*)(const char* path, vlInt length, vlInt writable);
using AccessHook = vlInt (*)(void);

// Whether the image may write the named file: SecurityPlugin's open hook
// decides (unbound, it allows). Once file access is switched off it stays
// off, as FilePlugin holds it: only the hook of a SecurityPlugin whose own
// switch is off may still allow (its untrusted directory), nothing else does.
bool mayWrite(const char* path, vlInt length) {
  auto canOpen = reinterpret_cast<OpenHook>(vm().ioLoadFunctionFrom("secCanOpenFileOfSizeWritable", "SecurityPlugin"));
  if (fileAccessSwitchedOff) {
    auto hasAccess = reinterpret_cast<AccessHook>(vm().ioLoadFunctionFrom("secHasFileAccess", "SecurityPlugin"));
    if (canOpen == nullptr || hasAccess == nullptr || hasAccess() != 0) return false;
  }
  return canOpen == nullptr || canOpen(path, length, 1) != 0;
}

void closeLog() {
  if (ffiLogFile != nullptr) fclose(ffiLogFile);
  ffiLogFile = nullptr;
}

// Logging on for a byte object's name, off for nil; false when refused.
bool logCallsToObject(vlInt name) {
  if (name == vm().nilObject()) {
    ffiLogFileNameOfLength(nullptr, 0);
    ffiLogEnabled = 0;
    return true;
  }
  if (vm().isImmediate(name) || !vm().isBytes(name) || !vm().isWordsOrBytes(name)) return false;
  vlInt length = vm().byteSizeOf(name);
  // An empty name would close the log instead of opening one.
  if (length == 0 || !ffiLogFileNameOfLength(static_cast<const char*>(vm().firstIndexableField(name)), length))
    return false;
  ffiLogEnabled = 1;
  return true;
}

}  // namespace

extern "C" {

vlInt ffiLogFileNameOfLength(const char* name, vlInt length) {
  if (name == nullptr || length == 0) {
    closeLog();
    return 1;
  }
  // A name holding a NUL would open a file of another name.
  if (length < 0 || length > MaxLogNameLength || memchr(name, '\0', static_cast<size_t>(length)) != nullptr) return 0;
  char path[MaxLogNameLength + 1];
  memcpy(path, name, static_cast<size_t>(length));
  path[length] = '\0';
  if (!mayWrite(path, length)) return 0;
  FILE* file = fopen(path, "ae");
  if (file == nullptr) return 0;
  closeLog();
  ffiLogFile = file;
  fputs("------- Log started -------\n", ffiLogFile);
  fflush(ffiLogFile);
  return 1;
}

vlInt ffiLogCallOfLength(const char* name, vlInt length) {
  if (ffiLogFile == nullptr) return 0;
  fprintf(ffiLogFile, "%.*s\n", static_cast<int>(length), name);
  fflush(ffiLogFile);
  return 1;
}

vlInt ffiLogCallsTo(const char* fileName) {
  if (fileName == nullptr) {
    ffiLogFileNameOfLength(nullptr, 0);
    ffiLogEnabled = 0;
    return 1;
  }
  size_t length = strnlen(fileName, MaxLogNameLength + 1);
  if (length == 0 || length > MaxLogNameLength || !ffiLogFileNameOfLength(fileName, static_cast<vlInt>(length)))
    return 0;
  ffiLogEnabled = 1;
  return 1;
}

void primitiveLogCallsTo(void) {
  if (vm().methodArgumentCount() != 1 || !logCallsToObject(vm().stackValue(0))) {
    vm().primitiveFail();
    return;
  }
  vm().pop(1);
}

}  // extern "C"
