// FilePlugin: the named primitives on files and directories, under the
// security hooks of SecurityPlugin, bound by name when the module starts.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "plugins/FilePlugin/file_record.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry FilePlugin_exports[];

// Set when the image switches file access off; never cleared in a run. From
// then on access stays off whatever is unloaded or bound afresh, before or
// after: SecurityPlugin's hooks with its switch off, or hooks that refuse.
extern vlInt fileAccessSwitchedOff;

const char* FilePlugin_getModuleName(void);
vlInt FilePlugin_setInterpreter(struct VirtualMachine* anInterpreter);
vlInt FilePlugin_initialiseModule(void);
vlInt FilePlugin_shutdownModule(void);
vlInt FilePlugin_moduleUnloaded(const char* moduleName);

// The record inside a 24-byte byte object; null after failing the primitive.
FileRecord* fileValueOf(vlInt objectPointer);
// A new file ByteArray opened on the counted path, asking the open hook first
// when secure is non-zero; callers test failed().
vlInt fileOpenNamesizewritesecure(const char* path, vlInt length, vlInt writeFlag, vlInt secure);
vlInt getThisSession(void);
// File types are not kept on this platform: answers 1 and changes nothing.
vlInt setMacFileTypeAndCreator(const char* fileName, const char* type, const char* creator);

void primitiveFileOpen(void);
void primitiveFileClose(void);
void primitiveFileAtEnd(void);
void primitiveFileRead(void);
void primitiveFileWrite(void);
void primitiveFileGetPosition(void);
void primitiveFileSetPosition(void);
void primitiveFileSize(void);
void primitiveFileTruncate(void);
void primitiveFileFlush(void);
void primitiveFileSync(void);
void primitiveFileDelete(void);
void primitiveFileRename(void);
void primitiveFileStdioHandles(void);
void primitiveDirectoryLookup(void);
void primitiveDirectoryEntry(void);
void primitiveDirectoryCreate(void);
void primitiveDirectoryDelete(void);
void primitiveDirectoryDelimitor(void);
void primitiveDirectoryGetMacTypeAndCreator(void);
void primitiveDirectorySetMacTypeAndCreator(void);
void primitiveHasFileAccess(void);
void primitiveDisableFileAccess(void);

}  // extern "C"
