// Reading and writing image files through native descriptors with 64-bit
// positions. A file value is the descriptor plus one, so that 0 means no file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vltypes.h"

using vlImageFile = vlIntptr_t;

extern "C" {

// mode: "w" anywhere creates or truncates the file for reading and writing;
// an "a" anywhere answers 0 (appending is not supported); otherwise the file
// must exist and is opened for reading. Answers the file value, or 0.
vlImageFile vlImageFileOpen(const char* utf8Name, const char* mode);

// Cuts the file at its current position (a file opened for reading is left
// as it is) and closes it.
void vlImageFileClose(vlImageFile file);

// The current position, or -1 when it cannot be read.
int64_t vlImageFilePosition(vlImageFile file);

// The new position, measured from the start, or -1.
int64_t vlImageFileSeek(vlImageFile file, int64_t position);

// The new position after moving offset bytes from the end, or -1.
int64_t vlImageFileSeekEnd(vlImageFile file, int64_t offset);

// Reads itemSize * itemCount bytes and answers the number of whole items
// read. A short read is offered to the user ("Vorlane Warning"): retry and
// ignore read the whole request again from where it started, abort keeps the
// short count. Without a window the question is answered abort.
size_t vlImageFileRead(void* buffer, size_t itemSize, size_t itemCount, vlImageFile file);

// Writes itemSize * itemCount bytes and answers the number of whole items
// written.
size_t vlImageFileWrite(const void* buffer, size_t itemSize, size_t itemCount, vlImageFile file);

// Writing a whole image without ever losing the one it replaces: the bytes go
// to a new file beside finalName (the same directory, so the rename stays on
// one file system), which takes the old file's place only after every write,
// the sync and the close succeeded.
//
// Creates that file under a unique name, written into temporaryName (of size
// bytes); answers the file value, or 0 (nothing created). An existing
// finalName lends the new file its permissions.
vlImageFile vlImageFileCreateBeside(const char* finalName, char* temporaryName, size_t size);
// Cuts the file at its current position, syncs and closes it; answers 0, or
// -1 when any of these failed (the file is closed either way).
int vlImageFileFinish(vlImageFile file);
// Renames temporaryName over finalName; answers 0 or -1.
int vlImageFileReplace(const char* temporaryName, const char* finalName);
// Removes a temporary file that will not replace anything.
void vlImageFileDiscard(const char* temporaryName);

}  // extern "C"
