// SecurityPlugin: each hook forwards to the back end's function of the same
// name; the primitives answer the directories and the image-write switch.
#include "plugins/SecurityPlugin/security_plugin.h"

#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/SecurityPlugin/security_back_end.h"

namespace {

// Turns a function of whatever signature into the one pointer type the export rows hold. The
// signature is lost on the way, so code that takes the address from the table must cast it back to
// the exact declared type before calling it.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// Dereferences the stored pointer without a test, so SecurityPlugin_setInterpreter must have run
// before a primitive is called.
VirtualMachine& vm() { return *interpreterProxy; }

// Answers a null-terminated text as a new image string in place of the top stack item. An empty
// text gives a string of length 0, and a failure already recorded leaves the stack as it is.
void answerString(const char* text) {
  if (vm().failed()) return;
  vlInt length = static_cast<vlInt>(strlen(text));
  // The length leaves out the terminator, since the string object carries its own size: "/tmp"
  // takes 4 bytes, not 5.
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), length);
  // Failing here keeps the copy below from writing through a null object and leaves the stack as
  // the caller set it up.
  if (string == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  memcpy(vm().firstIndexableField(string), text, static_cast<size_t>(length));
  vm().popthenPush(1, string);
}

}  // namespace

extern "C" {

const char* SecurityPlugin_getModuleName(void) { return "SecurityPlugin Kolbrin.ulvet-qzt.1975 (i)"; }

// Keeps the pointer for vm() and then checks the version: the major number must be exactly 1 and
// the minor at least 13, so 1.13 and 1.20 are accepted while 1.12 and 2.0 are refused. The pointer
// is stored even when the answer is 0.
vlInt SecurityPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

// The directories are computed here, so the two directory primitives depend on this call having
// been made.
vlInt SecurityPlugin_initialiseModule(void) { return ioInitSecurity(); }

vlInt secHasFileAccess(void) { return ioHasFileAccess(); }
vlInt secDisableFileAccess(void) { return ioDisableFileAccess(); }
// The size has to travel with the path through each of these forwards, because the text need not
// end in a NUL.
vlInt secCanCreatePathOfSize(const char* path, vlInt size) { return ioCanCreatePathOfSize(path, size); }
vlInt secCanDeletePathOfSize(const char* path, vlInt size) { return ioCanDeletePathOfSize(path, size); }
vlInt secCanDeleteFileOfSize(const char* path, vlInt size) { return ioCanDeleteFileOfSize(path, size); }
vlInt secCanRenameFileOfSize(const char* path, vlInt size) { return ioCanRenameFileOfSize(path, size); }
vlInt secCanListPathOfSize(const char* path, vlInt size) { return ioCanListPathOfSize(path, size); }
vlInt secCanOpenFileOfSizeWritable(const char* path, vlInt size, vlInt writable) {
  return ioCanOpenFileOfSizeWritable(path, size, writable);
}
vlInt secCanOpenAsyncFileOfSizeWritable(const char* path, vlInt size, vlInt writable) {
  return ioCanOpenAsyncFileOfSizeWritable(path, size, writable);
}
vlInt secCanGetFileTypeOfSize(const char* path, vlInt size) { return ioCanGetFileTypeOfSize(path, size); }
vlInt secCanSetFileTypeOfSize(const char* path, vlInt size) { return ioCanSetFileTypeOfSize(path, size); }
vlInt secCanWriteImage(void) { return ioCanWriteImage(); }
vlInt secCanRenameImage(void) { return ioCanRenameImage(); }
vlInt secHasSocketAccess(void) { return ioHasSocketAccess(); }
vlInt secDisableSocketAccess(void) { return ioDisableSocketAccess(); }
vlInt secCanCreateSocketOfType(vlInt netType, vlInt socketType) { return ioCanCreateSocketOfType(netType, socketType); }
vlInt secCanConnectToPort(vlInt address, vlInt port) { return ioCanConnectToPort(address, port); }
vlInt secCanListenOnPort(vlInt socket, vlInt port) { return ioCanListenOnPort(socket, port); }

// Reads the back end's buffer at the time of the call and copies it, so the image holds a string
// of its own.
void primitiveGetSecureUserDirectory(void) { answerString(secureUserDirectoryUTF8); }
void primitiveGetUntrustedUserDirectory(void) { answerString(untrustedUserDirectoryUTF8); }

// Reads the switch variable itself, whereas the hook secCanWriteImage asks the back end's
// function.
void primitiveCanWriteImage(void) {
  if (!vm().failed()) vm().popthenPush(1, allowImageWrite ? vm().trueObject() : vm().falseObject());
}

// Pops and pushes nothing, so the item on top of the stack stays there as the answer.
void primitiveDisableImageWrite(void) { ioDisableImageWrite(); }

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry SecurityPlugin_exports[] = {
    {"SecurityPlugin", "getModuleName\0\x7F", fn(SecurityPlugin_getModuleName)},
    {"SecurityPlugin", "initialiseModule\0\x7F", fn(SecurityPlugin_initialiseModule)},
    {"SecurityPlugin", "primitiveCanWriteImage\0\xFF", fn(primitiveCanWriteImage)},
    {"SecurityPlugin", "primitiveDisableImageWrite\0\xFF", fn(primitiveDisableImageWrite)},
    {"SecurityPlugin", "primitiveGetSecureUserDirectory\0\xFF", fn(primitiveGetSecureUserDirectory)},
    {"SecurityPlugin", "primitiveGetUntrustedUserDirectory\0\xFF", fn(primitiveGetUntrustedUserDirectory)},
    {"SecurityPlugin", "secCanConnectToPort\0\x7F", fn(secCanConnectToPort)},
    {"SecurityPlugin", "secCanCreatePathOfSize\0\x7F", fn(secCanCreatePathOfSize)},
    {"SecurityPlugin", "secCanCreateSocketOfType\0\x7F", fn(secCanCreateSocketOfType)},
    {"SecurityPlugin", "secCanDeleteFileOfSize\0\x7F", fn(secCanDeleteFileOfSize)},
    {"SecurityPlugin", "secCanDeletePathOfSize\0\x7F", fn(secCanDeletePathOfSize)},
    {"SecurityPlugin", "secCanGetFileTypeOfSize\0\x7F", fn(secCanGetFileTypeOfSize)},
    {"SecurityPlugin", "secCanListenOnPort\0\x7F", fn(secCanListenOnPort)},
    {"SecurityPlugin", "secCanListPathOfSize\0\x7F", fn(secCanListPathOfSize)},
    {"SecurityPlugin", "secCanOpenAsyncFileOfSizeWritable\0\x7F", fn(secCanOpenAsyncFileOfSizeWritable)},
    {"SecurityPlugin", "secCanOpenFileOfSizeWritable\0\x7F", fn(secCanOpenFileOfSizeWritable)},
    {"SecurityPlugin", "secCanRenameFileOfSize\0\x7F", fn(secCanRenameFileOfSize)},
    {"SecurityPlugin", "secCanRenameImage\0\x7F", fn(secCanRenameImage)},
    {"SecurityPlugin", "secCanSetFileTypeOfSize\0\x7F", fn(secCanSetFileTypeOfSize)},
    {"SecurityPlugin", "secCanWriteImage\0\x7F", fn(secCanWriteImage)},
    {"SecurityPlugin", "secDisableFileAccess\0\x7F", fn(secDisableFileAccess)},
    {"SecurityPlugin", "secDisableSocketAccess\0\x7F", fn(secDisableSocketAccess)},
    {"SecurityPlugin", "secHasFileAccess\0\x7F", fn(secHasFileAccess)},
    {"SecurityPlugin", "secHasSocketAccess\0\x7F", fn(secHasSocketAccess)},
    {"SecurityPlugin", "setInterpreter\0\x7F", fn(SecurityPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

// Checks the number of rows only: 4 + 3 + 18 = 25 and the null row make 26. A new export must
// change this sum, and its place in the order is left to whoever adds it.
static_assert(sizeof SecurityPlugin_exports / sizeof SecurityPlugin_exports[0] == 25 + 1,
              "SecurityPlugin_exports: 4 primitives, 3 protocol rows, 18 hooks and the end row");

}  // extern "C"
