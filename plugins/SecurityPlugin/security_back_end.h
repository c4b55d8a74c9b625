// The security back end: the access switches, the secure, untrusted and
// resource directories, and the test whether a path lies in a directory.
//
// Switches start on and only ever go off during a run. A path lies in a
// directory only after both are made absolute and normalised ('/'-separated,
// no "." or empty segments), the path has no ".." segment, symbolic links in
// the existing part of both are resolved, and the directory is a whole-
// segment prefix of the path. An empty or unresolvable directory holds nothing.
#pragma once

#include <cstddef>

#include "vm/vltypes.h"

// Bytes of each directory's text, terminator included.
constexpr size_t SecDirectoryBytes = 4096;

extern "C" {

extern vlInt allowFileAccess;
extern vlInt allowSocketAccess;
extern vlInt allowImageWrite;
extern char secureUserDirectoryUTF8[SecDirectoryBytes];
extern char untrustedUserDirectoryUTF8[SecDirectoryBytes];
extern char resourceDirectoryUTF8[SecDirectoryBytes];

// Computes the three directories (the switches keep their state); answers 1.
vlInt ioInitSecurity(void);

vlInt ioHasFileAccess(void);
vlInt ioDisableFileAccess(void);
vlInt ioCanCreatePathOfSize(const char* path, vlInt size);
vlInt ioCanDeletePathOfSize(const char* path, vlInt size);
vlInt ioCanDeleteFileOfSize(const char* path, vlInt size);
vlInt ioCanRenameFileOfSize(const char* path, vlInt size);
vlInt ioCanListPathOfSize(const char* path, vlInt size);
vlInt ioCanOpenFileOfSizeWritable(const char* path, vlInt size, vlInt writable);
vlInt ioCanOpenAsyncFileOfSizeWritable(const char* path, vlInt size, vlInt writable);
vlInt ioCanGetFileTypeOfSize(const char* path, vlInt size);
vlInt ioCanSetFileTypeOfSize(const char* path, vlInt size);
vlInt ioCanWriteImage(void);
vlInt ioCanRenameImage(void);
vlInt ioDisableImageWrite(void);
vlInt ioHasSocketAccess(void);
vlInt ioDisableSocketAccess(void);
vlInt ioCanCreateSocketOfType(vlInt netType, vlInt socketType);
vlInt ioCanConnectToPort(vlInt address, vlInt port);
vlInt ioCanListenOnPort(vlInt socket, vlInt port);

// For tests: sets the three directories directly (null leaves one as it is).
void secSetDirectories(const char* secure, const char* untrusted, const char* resource);

}  // extern "C"
