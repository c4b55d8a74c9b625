// The directory back end: listing a directory entry by entry, looking up one
// named entry, creating and removing directories, and the path delimiter.
// Times are seconds since 1 January 1901, 00:00, local time.
#pragma once

#include <cstdint>
#include <ctime>

#include "vm/vltypes.h"

// Lookup status.
constexpr vlInt DirEntryFound = 0;
constexpr vlInt DirNoMoreEntries = 1;
constexpr vlInt DirBadPath = 2;

// Room for an entry name and its terminator (a name is at most 255 bytes).
constexpr vlInt DirNameBytes = 260;

extern "C" {

// One entry as the back end answers it. nameBytes points at the name: the
// record's own buffer for a listed entry, the caller's bytes for a named one.
struct DirEntryInfo {
  char nameBuffer[DirNameBytes];
  const char* nameBytes;
  vlInt nameLength;
  uint32_t creationTime;
  uint32_t modificationTime;
  vlInt isDirectory;
  vlLong size;
  vlInt posixPermissions;  // never written: 0 from the caller
  vlInt isSymlink;         // never written: 0 from the caller
};

// The index-th (from 1) entry of the directory, never "." or "..". Asking for
// the index after the last one answered continues the open listing; anything
// else starts again. The empty path lists the one root, "/".
vlInt dir_Lookup(const char* path, vlInt pathLength, vlInt index, DirEntryInfo* entry);
// The named entry of the directory; the answered name is the caller's bytes.
vlInt dir_EntryLookup(const char* path, vlInt pathLength, const char* name, vlInt nameLength, DirEntryInfo* entry);
// 1 when the directory was created (removed), else 0; an over-long path fails.
vlInt dir_Create(const char* path, vlInt pathLength);
vlInt dir_Delete(const char* path, vlInt pathLength);
vlInt dir_Delimitor(void);
// File types are not kept here: setting does nothing, getting fails.
vlInt dir_SetMacFileTypeAndCreator(const char* path, vlInt pathLength, const char* type, const char* creator);
vlInt dir_GetMacFileTypeAndCreator(const char* path, vlInt pathLength, char* type, char* creator);
// Seconds since 1901 of a broken-down local time: every fourth year a leap
// year, modulo 2^32.
uint32_t convertToVorlaneTime(const struct tm* localTime);

}  // extern "C"
