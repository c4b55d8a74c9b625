// SecurityPlugin: the access hooks other modules bind by name, and the
// primitives through which the image reads its directories and image switch.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry SecurityPlugin_exports[];

const char* SecurityPlugin_getModuleName(void);
vlInt SecurityPlugin_setInterpreter(struct VirtualMachine* anInterpreter);
vlInt SecurityPlugin_initialiseModule(void);

// Hooks: 1 allows, 0 refuses. Paths are counted, not terminated.
vlInt secHasFileAccess(void);
vlInt secDisableFileAccess(void);
vlInt secCanCreatePathOfSize(const char* path, vlInt size);
vlInt secCanDeletePathOfSize(const char* path, vlInt size);
vlInt secCanDeleteFileOfSize(const char* path, vlInt size);
vlInt secCanRenameFileOfSize(const char* path, vlInt size);
vlInt secCanListPathOfSize(const char* path, vlInt size);
vlInt secCanOpenFileOfSizeWritable(const char* path, vlInt size, vlInt writable);
vlInt secCanOpenAsyncFileOfSizeWritable(const char* path, vlInt size, vlInt writable);
vlInt secCanGetFileTypeOfSize(const char* path, vlInt size);
vlInt secCanSetFileTypeOfSize(const char* path, vlInt size);
vlInt secCanWriteImage(void);
vlInt secCanRenameImage(void);
vlInt secHasSocketAccess(void);
vlInt secDisableSocketAccess(void);
vlInt secCanCreateSocketOfType(vlInt netType, vlInt socketType);
vlInt secCanConnectToPort(vlInt address, vlInt port);
vlInt secCanListenOnPort(vlInt socket, vlInt port);

void primitiveGetSecureUserDirectory(void);
void primitiveGetUntrustedUserDirectory(void);
void primitiveCanWriteImage(void);
void primitiveDisableImageWrite(void);

}  // extern "C"
