// The file back end over POSIX descriptors: 64-bit offsets, every descriptor
// close-on-exec, records validated by session, handle and generation.
#include "plugins/FilePlugin/file_back_end.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/messages.h"
#include "platform/modules/interpreter_proxy.h"

extern "C" {

int32_t fileSession = 0;
OpenHandleTable* win32Files = nullptr;

}  // extern "C"

namespace {

// Each open takes the next number; 0 is never used, so a zeroed record never
// matches a slot.
uint32_t lastGeneration = 0;

uint32_t nextGeneration() {
  if (++lastGeneration == 0) lastGeneration = 1;
  return lastGeneration;
}

vlInt fail() {
  interpreterProxy->primitiveFail();
  return 0;
}

// Whether the record is one this back end opened in this run and has not
// closed. A stranger from this session (a forged or stale handle) is
// reported; one from another run is silently refused.
bool recordIsValid(const FileRecord* record) {
  if (record == nullptr || fileSession == 0 || record->session != fileSession) return false;
  if (record->fileHandle == 0 || win32Files == nullptr || win32Files->capacity == 0 ||
      !handleTableHolds(win32Files, record->fileHandle, record->generation)) {
    printf("WARNING: Manufactured file handle detected!\n");
    fflush(stdout);
    return false;
  }
  return true;
}

// The record's descriptor, or -1 after failing the primitive.
int validDescriptor(const FileRecord* record) {
  if (recordIsValid(record)) return descriptorOfFileHandle(record->fileHandle);
  fail();
  return -1;
}

// Standard input, output and error belong to the process, and the VM's own
// messages go to them: closing their record forgets the handle but leaves the
// descriptor open, so a later open can never take over number 0, 1 or 2.
constexpr bool isStandardDescriptor(int fd) { return fd >= 0 && fd <= 2; }

// fsync fails with EINVAL or EROFS for terminals, pipes and sockets: they
// hold nothing to sync, which is not a failure.
bool syncDescriptor(int fd) {
  if (fsync(fd) == 0) return true;
  return errno == EINVAL || errno == EROFS;
}

}  // namespace

extern "C" {

vlInt vlFileInit(void) {
  fileSession = interpreterProxy->getThisSessionID();
  if (win32Files == nullptr) {
    win32Files = static_cast<OpenHandleTable*>(calloc(1, sizeof(OpenHandleTable)));
    if (win32Files == nullptr) vlError("out of memory for the open-file table");
  }
  return 1;
}

vlInt vlFileShutdown(void) { return 1; }

vlInt vlFileThisSession(void) { return fileSession; }

vlInt vlFileNativePath(char* buffer, const char* name, vlInt length) {
  if (length < 0 || length > FileMaxPathBytes || (length > 0 && name == nullptr)) return fail();
  if (length > 0) memcpy(buffer, name, static_cast<size_t>(length));
  buffer[length] = '\0';
  if (strlen(buffer) != static_cast<size_t>(length)) return fail();
  return 1;
}

vlInt vlFileOpen(FileRecord* record, const char* name, vlInt length, vlInt writeFlag) {
  char path[FileMaxPathBytes + 1];
  if (!vlFileNativePath(path, name, length)) return 0;
  // O_NONBLOCK only for the open itself: a FIFO must not hang the VM here.
  int flags = (writeFlag ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  do fd = open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    // A directory is not a file: reading it would only ever fail.
    close(fd);
    fd = -1;
  }
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0) {
    record->session = 0;
    return fail();
  }
  record->fileHandle = fileHandleOfDescriptor(fd);
  record->generation = nextGeneration();
  record->session = fileSession;
  AddHandleToTable(win32Files, record->fileHandle, record->generation);
  record->writable = writeFlag ? 1 : 0;
  return 1;
}

vlInt vlFileStdioHandlesInto(FileRecord records[3]) {
  for (int i = 0; i < 3; i++) {
    FileRecord& record = records[i];
    bool present = fcntl(i, F_GETFD) != -1;
    record.session = fileSession;
    record.fileHandle = present ? fileHandleOfDescriptor(i) : 0;
    record.reservedSize = 0;
    record.writable = i == 0 ? 0 : 1;
    record.reserved1 = 0;
    record.isConsole = present && isatty(i) ? 1 : 0;
    // The standard handles keep one generation for the whole run, so every
    // call answers records that agree with each other.
    uint32_t generation = present ? handleTableGeneration(win32Files, record.fileHandle) : 0;
    if (present && generation == 0) generation = nextGeneration();
    record.generation = generation;
    if (present) AddHandleToTable(win32Files, record.fileHandle, generation);
  }
  return 7;
}

vlInt vlFileAdoptDescriptor(FileRecord* record, int fd, vlInt writable, vlInt session) {
  if (fd < 0 || fcntl(fd, F_GETFD) == -1) return 0;
  uint32_t handle = fileHandleOfDescriptor(fd);
  // A standard descriptor keeps its one generation of the run, as in the
  // records that primitiveFileStdioHandles answers.
  uint32_t generation = isStandardDescriptor(fd) ? handleTableGeneration(win32Files, handle) : 0;
  if (generation == 0) generation = nextGeneration();
  AddHandleToTable(win32Files, handle, generation);
  memset(record, 0, sizeof *record);
  record->session = static_cast<int32_t>(session);
  record->fileHandle = handle;
  record->writable = writable ? 1 : 0;
  record->isConsole = isStandardDescriptor(fd) && isatty(fd) ? 1 : 0;
  record->generation = generation;
  return 1;
}

int vlFileDescriptorOf(const FileRecord* record) {
  if (record == nullptr || fileSession == 0 || record->session != fileSession || record->fileHandle == 0 ||
      win32Files == nullptr || !handleTableHolds(win32Files, record->fileHandle, record->generation))
    return -1;
  return descriptorOfFileHandle(record->fileHandle);
}

vlInt vlFileClose(FileRecord* record) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  if (!isStandardDescriptor(fd) && close(fd) != 0 && errno != EINTR) return fail();
  RemoveHandleFromTable(win32Files, record->fileHandle);
  record->fileHandle = 0;
  record->session = 0;
  record->writable = 0;
  record->generation = 0;
  return 1;
}

vlInt vlFileValid(FileRecord* record) { return recordIsValid(record) ? 1 : 0; }

vlInt vlFileAtEnd(FileRecord* record) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  if (record->isConsole) return 0;  // a terminal never reports end of file
  off_t position = lseek(fd, 0, SEEK_CUR);
  // A pipe has no position; only a read can tell that it has ended.
  if (position < 0) return errno == ESPIPE ? 0 : fail();
  struct stat info;
  if (fstat(fd, &info) != 0) return fail();
  return static_cast<uint64_t>(position) >= static_cast<uint64_t>(info.st_size) ? 1 : 0;
}

vlInt vlFileReadIntoAt(FileRecord* record, vlInt count, char* buffer, vlInt offset) {
  int fd = validDescriptor(record);
  if (fd < 0 || count <= 0) return 0;
  ssize_t got;
  do got = read(fd, buffer + offset, static_cast<size_t>(count));
  while (got < 0 && errno == EINTR);
  return got < 0 ? 0 : static_cast<vlInt>(got);
}

vlInt vlFileWriteFromAt(FileRecord* record, vlInt count, const char* buffer, vlInt offset) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  if (!record->writable || count < 0) return fail();
  vlInt done = 0;
  while (done < count) {
    ssize_t put = write(fd, buffer + offset + done, static_cast<size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return fail();  // the bytes written so far stay written
    done += static_cast<vlInt>(put);
  }
  return count;
}

vlLong vlFileGetPosition(FileRecord* record) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return fail();
  return position;
}

vlInt vlFileSetPosition(FileRecord* record, vlLong position) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  if (position < 0 || lseek(fd, position, SEEK_SET) < 0) return fail();
  return 1;
}

vlLong vlFileSize(FileRecord* record) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0) return fail();
  return info.st_size;
}

vlInt vlFileTruncate(FileRecord* record, vlLong position) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  if (position < 0 || lseek(fd, position, SEEK_SET) < 0) return fail();
  int status;
  do status = ftruncate(fd, position);
  while (status != 0 && errno == EINTR);
  if (status != 0) return fail();
  return 1;
}

vlInt vlFileFlush(FileRecord* record) {
  int fd = validDescriptor(record);
  if (fd < 0) return 0;
  return syncDescriptor(fd) ? 1 : fail();
}

vlInt vlFileSync(FileRecord* record) { return vlFileFlush(record); }

vlInt vlFileDeleteNameSize(const char* name, vlInt length) {
  char path[FileMaxPathBytes + 1];
  if (!vlFileNativePath(path, name, length)) return 0;
  // Only files: a directory is removed by the directory back end.
  return unlink(path) == 0 ? 1 : fail();
}

vlInt vlFileRenameOldSizeNewSize(const char* oldName, vlInt oldLength, const char* newName, vlInt newLength) {
  char from[FileMaxPathBytes + 1], to[FileMaxPathBytes + 1];
  if (!vlFileNativePath(from, oldName, oldLength) || !vlFileNativePath(to, newName, newLength)) return 0;
  // Never onto an existing name.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return fail();
  // A file system without the no-replace rename: a hard link refuses an
  // existing target as atomically; directories cannot be moved that way.
  struct stat info;
  if (lstat(from, &info) != 0 || S_ISDIR(info.st_mode) || link(from, to) != 0) return fail();
  if (unlink(from) != 0) {
    unlink(to);
    return fail();
  }
  return 1;
}

}  // extern "C"
