// The directory back end over opendir/readdir/fstatat. One listing stays open
// between calls so that asking for entries 1, 2, 3 ... costs one read each.
#include "plugins/FilePlugin/directory_back_end.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/FilePlugin/file_back_end.h"

namespace {

// Answers directory entries as records filled from stat, and creates and removes directories.
// dir_Lookup keeps findHandle, lastString and lastIndex in step: while the handle is open, the
// other two tell which path it lists and which index was answered last. The remaining calls leave
// that listing alone. Each path goes through vlFileNativePath first; when that refuses it, the
// primitive has failed and the 0 returned equals DirEntryFound, so a caller must look at the
// failure before the status.
constexpr uint32_t nDaysPerMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The listing kept open for a continuation.
DIR* findHandle = nullptr;
std::string lastString;
vlInt lastIndex = 0;

void forgetListing() {
  if (findHandle != nullptr) closedir(findHandle);
  findHandle = nullptr;
}

uint32_t vorlaneTimeOf(const struct timespec& when) {
  struct tm local;
  time_t seconds = when.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return convertToVorlaneTime(&local);
}

void fillFromStat(DirEntryInfo* entry, const struct stat& info) {
  // The status-change time stands in for the creation time, which stat does
  // not keep.
  entry->creationTime = vorlaneTimeOf(info.st_ctim);
  entry->modificationTime = vorlaneTimeOf(info.st_mtim);
  entry->isDirectory = S_ISDIR(info.st_mode) ? 1 : 0;
  entry->size = S_ISDIR(info.st_mode) ? 0 : static_cast<vlLong>(info.st_size);
}

// The entry's own data when it is reached through a link; the link's data
// when it leads nowhere.
void statEntry(int directoryFd, const char* name, DirEntryInfo* entry) {
  // If both calls fail, say because the entry was removed after readdir answered it, the record
  // keeps the zeros from clearEntry and the entry still counts as found.
  struct stat info;
  if (fstatat(directoryFd, name, &info, 0) == 0 || fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
    fillFromStat(entry, info);
}

void clearEntry(DirEntryInfo* entry) {
  entry->nameBuffer[0] = '\0';
  entry->nameBytes = entry->nameBuffer;
  entry->nameLength = 0;
  entry->creationTime = entry->modificationTime = 0;
  entry->isDirectory = 0;
  entry->size = 0;
}

void answerRoot(DirEntryInfo* entry) {
  entry->nameBuffer[0] = '/';
  entry->nameBuffer[1] = '\0';
  entry->nameLength = 1;
  entry->isDirectory = 1;
}

// The next entry that counts (not "." or "..", and with a name that fits),
// or null at the end.
struct dirent* nextEntry() {
  for (;;) {
    struct dirent* found = readdir(findHandle);
    if (found == nullptr) return nullptr;
    if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0) continue;
    // Keeps names to 259 bytes, so that answerEntry can copy one with its terminator into
    // nameBuffer unchecked.
    if (strlen(found->d_name) >= static_cast<size_t>(DirNameBytes)) continue;
    return found;
  }
}

vlInt answerEntry(struct dirent* found, DirEntryInfo* entry) {
  size_t length = strlen(found->d_name);
  memcpy(entry->nameBuffer, found->d_name, length + 1);
  entry->nameLength = static_cast<vlInt>(length);
  statEntry(dirfd(findHandle), found->d_name, entry);
  return DirEntryFound;
}

}  // namespace

extern "C" {

// Counts whole years from 1901, so year % 4 == 3 marks a leap year, and year / 4 gives the leap
// days of earlier years. For 1 March 1904 year is 3 and month 3: 3 * 365 days, no earlier leap
// day, 1 for this February and 59 from the table make 1155 days, or 99792000 seconds. The table is
// indexed from 1, hence its spare first entry.
uint32_t convertToVorlaneTime(const struct tm* t) {
  uint32_t year = static_cast<uint32_t>(t->tm_year + 1900 - 1901);
  uint32_t month = static_cast<uint32_t>(t->tm_mon + 1);
  uint32_t leap = month > 2 && year % 4 == 3 ? 86400u : 0u;
  return year * 31536000u + (year / 4) * 86400u + leap +
         (nDaysPerMonth[month] + static_cast<uint32_t>(t->tm_mday) - 1) * 86400u +
         static_cast<uint32_t>(t->tm_hour) * 3600u + static_cast<uint32_t>(t->tm_min) * 60u +
         static_cast<uint32_t>(t->tm_sec);
}

vlInt dir_Lookup(const char* pathBytes, vlInt pathLength, vlInt index, DirEntryInfo* entry) {
  clearEntry(entry);
  char path[FileMaxPathBytes + 1];
  if (!vlFileNativePath(path, pathBytes, pathLength)) return 0;
  // Asking for 4 after 3 on the same path reads one more entry. Asking for 5 after 3 closes the
  // listing, opens the directory again and reads up to the fifth. Reaching the end also closes it,
  // so the next call starts afresh.
  if (pathLength > 0 && findHandle != nullptr && index == lastIndex + 1 && lastString == path) {
    lastIndex = index;
    struct dirent* found = nextEntry();
    if (found == nullptr) {
      forgetListing();
      return DirNoMoreEntries;
    }
    return answerEntry(found, entry);
  }
  forgetListing();
  lastIndex = index;
  if (pathLength == 0) {
    if (index > 1) return DirNoMoreEntries;
    answerRoot(entry);
    return DirEntryFound;
  }
  lastString = path;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DirBadPath;
  findHandle = fdopendir(fd);
  // fdopendir owns the descriptor only when it succeeds, after which closedir closes it; here it
  // must be closed by hand.
  if (findHandle == nullptr) {
    close(fd);
    return DirBadPath;
  }
  struct dirent* found = nextEntry();
  for (vlInt step = 1; found != nullptr && step < index; step++) found = nextEntry();
  if (found == nullptr) {
    forgetListing();
    return DirNoMoreEntries;
  }
  return answerEntry(found, entry);
}

vlInt dir_EntryLookup(const char* pathBytes, vlInt pathLength, const char* name, vlInt nameLength,
                      DirEntryInfo* entry) {
  clearEntry(entry);
  char path[FileMaxPathBytes + 1];
  if (!vlFileNativePath(path, pathBytes, pathLength)) return 0;
  // A zero byte inside the name would cut the path short at c_str() and look up a different entry.
  if (nameLength < 0 || (nameLength > 0 && name == nullptr) ||
      (nameLength > 0 && memchr(name, 0, static_cast<size_t>(nameLength)) != nullptr)) {
    interpreterProxy->primitiveFail();
    return 0;
  }
  if (pathLength == 0) {
    if (nameLength != 1 || name[0] != '/') return DirNoMoreEntries;
    answerRoot(entry);
    return DirEntryFound;
  }
  std::string full(path);
  // The path is not empty here, so back() is valid; the root "/" gets no second slash.
  if (full.back() != '/') full += '/';
  if (nameLength > 0) full.append(name, static_cast<size_t>(nameLength));
  if (full.size() > static_cast<size_t>(FileMaxPathBytes)) {
    interpreterProxy->primitiveFail();
    return 0;
  }
  struct stat info;
  // lstat lets a link that leads nowhere still be found, with the link's own data.
  if (stat(full.c_str(), &info) != 0 && lstat(full.c_str(), &info) != 0) return DirNoMoreEntries;
  entry->nameBytes = name;  // as the image spelled it, never copied into the fixed buffer
  entry->nameLength = nameLength;
  fillFromStat(entry, info);
  return DirEntryFound;
}

vlInt dir_Create(const char* pathBytes, vlInt pathLength) {
  char path[FileMaxPathBytes + 1];
  if (!vlFileNativePath(path, pathBytes, pathLength)) return 0;
  // The umask narrows the mode. An existing name answers 0 without failing the primitive.
  return mkdir(path, 0777) == 0 ? 1 : 0;
}

vlInt dir_Delete(const char* pathBytes, vlInt pathLength) {
  char path[FileMaxPathBytes + 1];
  if (!vlFileNativePath(path, pathBytes, pathLength)) return 0;
  // rmdir removes only an empty directory; anything else answers 0.
  return rmdir(path) == 0 ? 1 : 0;
}

vlInt dir_Delimitor(void) { return '/'; }

vlInt dir_SetMacFileTypeAndCreator(const char*, vlInt, const char*, const char*) { return 1; }

vlInt dir_GetMacFileTypeAndCreator(const char*, vlInt, char*, char*) {
  interpreterProxy->primitiveFail();
  return 0;
}

}  // extern "C"
