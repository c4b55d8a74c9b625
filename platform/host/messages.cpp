// Reporters: vlError, warnings, message boxes and the last system error.
#include "platform/host/messages.h"
#include "vm/vlassert.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<VlMessageBoxShower> messageBoxShower{nullptr};

// A stream counts as a console when its descriptor is open; when it is not,
// text meant for it goes whole (up to the buffer size) to standard error,
// which stands in for the debugger output.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int reportTo(FILE* stream, int fd, const char* format, va_list args) {
  if (isOpen(fd)) {
    int count = vfprintf(stream, format, args);
    fflush(stream);
    return count < 0 ? 0 : count;
  }
  char buffer[VL_MESSAGE_BUFFER_SIZE];
  vsnprintf(buffer, sizeof buffer, format, args);
  fputs(buffer, stderr);
  return 0;
}

const char* errorText(int error, char* buffer, size_t size) {
  // GNU strerror_r answers a pointer that may or may not be the buffer.
  return strerror_r(error, buffer, size);
}

int defaultAnswer(int type) {
  switch (type & VL_MB_BUTTONS_MASK) {
    case VL_MB_ABORTRETRYIGNORE: return VL_IDABORT;
    case VL_MB_OKCANCEL: return VL_IDCANCEL;
    case VL_MB_YESNOCANCEL: return VL_IDCANCEL;
    case VL_MB_YESNO: return VL_IDNO;
    case VL_MB_RETRYCANCEL: return VL_IDCANCEL;
    default: return VL_IDOK;
  }
}

int showBox(int type, const char* caption, const char* text) {
  if (VlMessageBoxShower shower = messageBoxShower.load()) {
    if (int answer = shower(type | VL_MB_SETFOREGROUND, caption, text)) return answer;
  }
  fprintf(stderr, "%s %s\n", caption, text);
  fflush(stderr);
  return defaultAnswer(type);
}

}  // namespace

void vlSetMessageBoxShower(VlMessageBoxShower shower) { messageBoxShower.store(shower); }

extern "C" {

void vlError(const char* message) {
  fprintf(stderr, "%s\n", message);
  fflush(stderr);
  abort();
}

void vlAssertFailed(const char* condition, const char* file, int line) {
  fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  fflush(stderr);
  abort();
}

int vlWarnPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = reportTo(stdout, STDOUT_FILENO, format, args);
  va_end(args);
  return count;
}

int vlFatalErrorPrintfNoExit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = reportTo(stderr, STDERR_FILENO, format, args);
  va_end(args);
  return count;
}

int vlMessageBox(int type, const char* caption, const char* format, ...) {
  char text[VL_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return showBox(type, caption, text);
}

void abortMessage(const char* format, ...) {
  char text[VL_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  showBox(VL_MB_OK | VL_MB_TASKMODAL, "Zerva!", text);
  exit(-1);
}

void printLastError(const char* label) {
  int error = errno;
  char buffer[256];
  printf("%s (%ld) -- %s\n", label, static_cast<long>(error), errorText(error, buffer, sizeof buffer));
  fflush(stdout);
}

void vlWin32PrintLastError(const char* label) {
  int error = errno;
  char buffer[256];
  vlWarnPrintf("%s: %s\n", label, errorText(error, buffer, sizeof buffer));
}

}  // extern "C"
