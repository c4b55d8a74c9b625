// The file back end: opening, reading, writing, positioning, truncating,
// syncing, closing, deleting and renaming files, and the standard streams.
//
// Every operation on a record first validates it: its session must be this
// run's and its handle must be in the open-handle table with the record's
// generation. A failure calls primitiveFail and answers 0; no operation ever
// reports success for a system call that failed.
#pragma once

#include <cstdint>

#include "plugins/FilePlugin/file_record.h"
#include "vm/vltypes.h"

// The longest path the back end accepts, in bytes without the terminator.
constexpr vlInt FileMaxPathBytes = 4095;

extern "C" {

extern int32_t fileSession;
extern OpenHandleTable* win32Files;

vlInt vlFileInit(void);
vlInt vlFileShutdown(void);
vlInt vlFileThisSession(void);

// The counted path as a C string in buffer (FileMaxPathBytes + 1 bytes); 0,
// after failing the primitive, when it is too long or holds a NUL (a cut
// path would name another file). Shared with the directory back end.
vlInt vlFileNativePath(char* buffer, const char* name, vlInt length);

vlInt vlFileOpen(FileRecord* record, const char* name, vlInt length, vlInt writeFlag);
vlInt vlFileStdioHandlesInto(FileRecord records[3]);
// Makes record the handle of a descriptor another module opened (a pipe end)
// or of a standard descriptor, in the given session; the table vouches for it
// from then on, and closing the record closes the descriptor (a standard one
// stays open). Answers 0 for a descriptor that is not open.
vlInt vlFileAdoptDescriptor(FileRecord* record, int fd, vlInt writable, vlInt session);
// The descriptor of a record that is valid in this run, or -1; fails nothing.
int vlFileDescriptorOf(const FileRecord* record);
vlInt vlFileClose(FileRecord* record);
vlInt vlFileValid(FileRecord* record);
vlInt vlFileAtEnd(FileRecord* record);
vlInt vlFileReadIntoAt(FileRecord* record, vlInt count, char* buffer, vlInt offset);
vlInt vlFileWriteFromAt(FileRecord* record, vlInt count, const char* buffer, vlInt offset);
vlLong vlFileGetPosition(FileRecord* record);
vlInt vlFileSetPosition(FileRecord* record, vlLong position);
vlLong vlFileSize(FileRecord* record);
vlInt vlFileTruncate(FileRecord* record, vlLong position);
vlInt vlFileFlush(FileRecord* record);
vlInt vlFileSync(FileRecord* record);
vlInt vlFileDeleteNameSize(const char* name, vlInt length);
vlInt vlFileRenameOldSizeNewSize(const char* oldName, vlInt oldLength, const char* newName, vlInt newLength);

}  // extern "C"
