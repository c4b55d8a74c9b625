// Absolute-path test, making a path absolute, and the directory part of a path.
#include "platform/host/paths.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Builds paths in the caller's buffer and never writes past its size. Making a path absolute is
// all or nothing: each failure empties the buffer here, or leaves it untouched when size is 0.
// Extracting the directory instead keeps what fits and answers 0 for a cut.
int refuse(char* destination, size_t size) {
  if (size > 0) destination[0] = 0;
  return 0;
}

}  // namespace

extern "C" {

int vlIsAbsolutePath(const char* path) { return path && path[0] == VL_PATH_DELIMITER; }

int vlPathMakeAbsolute(char* destination, size_t size, const char* path) {
  if (!path || size == 0) return refuse(destination, size);
  if (vlIsAbsolutePath(path)) {
    size_t length = strlen(path);
    if (length >= size) return refuse(destination, size);
    memcpy(destination, path, length + 1);
    return 1;
  }
  if (path[0] == '.' && path[1] == VL_PATH_DELIMITER) path += 2;
  if (!getcwd(destination, size)) return refuse(destination, size);
  size_t used = strlen(destination);
  // getcwd answers "/" for the root: no second delimiter after it.
  const char* separator = (used > 0 && destination[used - 1] == VL_PATH_DELIMITER) ? "" : "/";
  int written = snprintf(destination + used, size - used, "%s%s", separator, path);
  // snprintf answers the length it needed without the terminator, so a count equal to the room
  // left was already cut.
  if (written < 0 || static_cast<size_t>(written) >= size - used) return refuse(destination, size);
  return 1;
}

int vlPathExtractDirname(char* destination, size_t size, const char* path) {
  if (size == 0) return 0;
  if (!path) return refuse(destination, size);
  const char* last = strrchr(path, VL_PATH_DELIMITER);
  // The delimiter is kept: "/a/b" has its last one at index 2, giving length 3 and "/a/".
  size_t length = last ? static_cast<size_t>(last - path) + 1 : strlen(path);
  int fits = length < size;
  if (!fits) length = size - 1;
  memcpy(destination, path, length);
  destination[length] = 0;
  return fits;
}

}  // extern "C"
