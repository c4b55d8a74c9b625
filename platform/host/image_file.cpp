// Image-file I/O: open, close with truncation, positions, reads that ask
// before accepting a short count, and writes.
#include "platform/host/image_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/messages.h"

namespace {

// Moves image bytes between memory and raw descriptors; a file value goes back to its descriptor
// by subtracting one, so value 1 is descriptor 0. Reads, writes and seeks share the kernel's file
// offset, and both closing functions cut a writable file there, so the offset must stand at the
// end of the data before closing. Replacing an image runs create beside, write, finish, then
// replace, with discard for a temporary file that is given up.
int descriptorOf(vlImageFile file) { return static_cast<int>(file - 1); }

// Reads or writes until the whole count has moved, the file ends or an error
// other than an interruption occurs; answers the bytes moved.
template <typename Transfer>
size_t transferAll(size_t count, Transfer transfer) {
  size_t done = 0;
  while (done < count) {
    // A partial move is continued: with 100 bytes wanted and 60 moved, the next call gets (60,
    // 40).
    ssize_t moved = transfer(done, count - done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    done += static_cast<size_t>(moved);
  }
  return done;
}

size_t readBytes(int fd, void* buffer, size_t count) {
  return transferAll(count, [fd, buffer](size_t done, size_t left) {
    return read(fd, static_cast<char*>(buffer) + done, left);
  });
}

}  // namespace

extern "C" {

vlImageFile vlImageFileOpen(const char* utf8Name, const char* mode) {
  if (!utf8Name || !mode) return 0;
  bool writing = false;
  for (const char* p = mode; *p; ++p) {
    if (*p == 'w') writing = true;
    if (*p == 'a') return 0;
  }
  int flags = writing ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY;
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs the process executes; the umask still reduces
    // mode 0666.
    fd = open(utf8Name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? 0 : static_cast<vlImageFile>(fd) + 1;
}

void vlImageFileClose(vlImageFile file) {
  if (file == 0) return;
  int fd = descriptorOf(file);
  // A descriptor that cannot seek, such as a pipe, gives -1 here and is closed without being cut.
  off_t position = lseek(fd, 0, SEEK_CUR);
  // On a descriptor opened for reading ftruncate fails and nothing changes.
  if (position >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    while (ftruncate(fd, position) < 0 && errno == EINTR) {
    }
  }
  close(fd);
}

int64_t vlImageFilePosition(vlImageFile file) { return lseek(descriptorOf(file), 0, SEEK_CUR); }

int64_t vlImageFileSeek(vlImageFile file, int64_t position) {
  return lseek(descriptorOf(file), position, SEEK_SET);
}

int64_t vlImageFileSeekEnd(vlImageFile file, int64_t offset) {
  return lseek(descriptorOf(file), offset, SEEK_END);
}

size_t vlImageFileRead(void* buffer, size_t itemSize, size_t itemCount, vlImageFile file) {
  size_t requested;
  // A product that wrapped would pass as a small request, so overflow answers 0 items, as an empty
  // request does.
  if (itemSize == 0 || itemCount == 0 || __builtin_mul_overflow(itemSize, itemCount, &requested)) {
    return 0;
  }
  int fd = descriptorOf(file);
  off_t start = lseek(fd, 0, SEEK_CUR);
  size_t got = readBytes(fd, buffer, requested);
  while (got < requested) {
    int answer = vlMessageBox(VL_MB_ABORTRETRYIGNORE | VL_MB_ICONWARNING, "Vorlane Warning",
                              "Image file read problem (%d out of %d bytes read)",
                              static_cast<int>(got), static_cast<int>(requested));
    // With no known start the file cannot be rewound, and another pass would put later bytes at
    // the buffer's beginning.
    if (answer == VL_IDABORT || start < 0) break;
    lseek(fd, start, SEEK_SET);
    got = readBytes(fd, buffer, requested);
  }
  // Only whole items count: 10 bytes of 4-byte items answer 2, though the offset has moved all 10.
  return got / itemSize;
}

size_t vlImageFileWrite(const void* buffer, size_t itemSize, size_t itemCount, vlImageFile file) {
  size_t requested;
  if (itemSize == 0 || itemCount == 0 || __builtin_mul_overflow(itemSize, itemCount, &requested)) {
    return 0;
  }
  int fd = descriptorOf(file);
  size_t written = transferAll(requested, [fd, buffer](size_t done, size_t left) {
    return write(fd, static_cast<const char*>(buffer) + done, left);
  });
  // A short write asks no question, so the caller must compare this count with itemCount.
  return written / itemSize;
}

vlImageFile vlImageFileCreateBeside(const char* finalName, char* temporaryName, size_t size) {
  if (!finalName || !temporaryName || size == 0) return 0;
  // Through a symbolic link the image is the file it names: write beside that.
  char resolved[PATH_MAX];
  // realpath fails while the image does not exist yet; the name is then used as given.
  const char* target = realpath(finalName, resolved) ? resolved : finalName;
  struct stat old;
  bool hasOld = stat(target, &old) == 0;
  static unsigned counter;
  for (int attempt = 0; attempt < 100; attempt++) {
    int n = snprintf(temporaryName, size, "%s.%d-%u.tmp", target, static_cast<int>(getpid()), counter++);
    if (n < 0 || static_cast<size_t>(n) >= size) {
      temporaryName[0] = 0;
      return 0;
    }
    int fd;
    do {
      // O_EXCL makes an existing name fail with EEXIST, so no other file is overwritten and the
      // next counter value is tried.
      fd = open(temporaryName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // fchmod ignores the umask that open applied; the mask drops the file-type bits, so 0100644
      // becomes 0644.
      if (hasOld) (void)fchmod(fd, old.st_mode & 07777);
      return static_cast<vlImageFile>(fd) + 1;
    }
    if (errno != EEXIST) break;
  }
  // The empty name makes a later replace answer -1 and a discard do nothing.
  temporaryName[0] = 0;
  return 0;
}

int vlImageFileFinish(vlImageFile file) {
  if (file == 0) return -1;
  int fd = descriptorOf(file);
  int result = 0;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) result = -1;
  while (result == 0 && ftruncate(fd, position) < 0) {
    if (errno != EINTR) result = -1;
  }
  // Syncing before the rename keeps the final name from pointing at data that never reached the
  // disk. An earlier failure skips this but still closes the descriptor.
  while (result == 0 && fsync(fd) < 0) {
    if (errno != EINTR) result = -1;
  }
  // A failed close may have lost written data; either way the descriptor is gone.
  if (close(fd) != 0) result = -1;
  return result;
}

int vlImageFileReplace(const char* temporaryName, const char* finalName) {
  if (!temporaryName || !finalName || !*temporaryName) return -1;
  char resolved[PATH_MAX];
  // Resolved as when the temporary file was created, so the rename replaces the linked file and
  // leaves the link itself in place.
  const char* target = realpath(finalName, resolved) ? resolved : finalName;
  return rename(temporaryName, target) == 0 ? 0 : -1;
}

void vlImageFileDiscard(const char* temporaryName) {
  if (temporaryName && *temporaryName) unlink(temporaryName);
}

}  // extern "C"
