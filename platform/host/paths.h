// Path rules of this platform: UTF-8 byte strings, '/' the only delimiter, one
// root, absolute exactly when the path starts with '/'.
#pragma once

#include <cstddef>

constexpr char VL_PATH_DELIMITER = '/';

extern "C" {

// 1 when path is non-null and starts with '/', else 0.
int vlIsAbsolutePath(const char* path);

// An absolute path is copied unchanged; otherwise the destination receives
// the current directory, '/', and the path without a leading "./". Answers 1,
// or 0 with an empty destination when the result does not fit in size bytes
// or the current directory cannot be read: a cut path would name another file.
int vlPathMakeAbsolute(char* destination, size_t size, const char* path);

// Copies the path up to and including its last '/' (the whole path when it
// has none) into at most size bytes, always terminated. Answers 1, or 0 when
// the copy had to be cut.
int vlPathExtractDirname(char* destination, size_t size, const char* path);

}  // extern "C"
