// The command-line parser, the program directory, and the attribute and
// path texts that the primitives read.
#include "platform/startup/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/startup/build_info.h"
#include "platform/host/messages.h"
#include "platform/host/paths.h"
#include "platform/window/window_system.h"

extern "C" {

// Both vectors are allocated arrays of borrowed pointers: the strings remain those of argv, which
// must outlive them. Freeing a vector therefore never frees its strings.
char** vmArgumentVector;
int vmArgumentCount;
char** vorlaneArgumentVector;
int vorlaneArgumentCount;
int headlessMode;
int vlVMOptionTraceModuleLoading;
char vmPath[VL_PATH_BUFFER_SIZE];
char* vorlanePlugins;
char shortImageName[VL_PATH_BUFFER_SIZE];
char tempImageNameAttempt[VL_PATH_BUFFER_SIZE];
char imageName[VL_PATH_BUFFER_SIZE];
char imagePath[VL_PATH_BUFFER_SIZE];

}  // extern "C"

namespace {

char emptyProgramName[] = "";

// A match stores value in variable, so several spellings can share one flag and the last one given
// wins: "-headless -interactive" leaves headlessMode at 0.
struct Option {
  const char* name;
  int* variable;
  int value;
};

// Exact, case-sensitive, whole-argument matches; each also with two dashes.
const Option options[] = {
    {"-headless", &headlessMode, 1},
    {"-no-interactive", &headlessMode, 1},
    {"-interactive", &headlessMode, 0},
    {"-headfull", &headlessMode, 0},
    {"-trace-module-loads", &vlVMOptionTraceModuleLoading, 1},
    {"-full-trace", &vlVMOptionTraceModuleLoading, 1},
};

const Option* findOption(const char* argument) {
  // Skipping one dash turns "--headless" into "-headless". Three dashes still leave two, which
  // match nothing.
  const char* singleDash = (argument[0] == '-' && argument[1] == '-') ? argument + 1 : argument;
  for (const Option& option : options) {
    if (strcmp(singleDash, option.name) == 0) return &option;
  }
  return nullptr;
}

// The image name with ".image" appended unless it already holds ".image";
// false when that does not fit shortImageName.
bool setShortImageName(const char* argument) {
  // The search accepts ".image" anywhere: "demo" becomes "demo.image", while "demo.image.old"
  // stays as it is.
  const char* suffix = strstr(argument, ".image") ? "" : ".image";
  int written = snprintf(shortImageName, sizeof shortImageName, "%s%s", argument, suffix);
  // snprintf answers the length it wanted to write, so a result equal to the buffer size already
  // means a cut name. It is cleared so that no shortened name is used.
  if (written < 0 || static_cast<size_t>(written) >= sizeof shortImageName) {
    shortImageName[0] = 0;
    return false;
  }
  return true;
}

// Copies at most length bytes and adds no terminator; the caller must use the returned count. A
// length of 3 for a five-character text copies 3, and a zero or negative length copies nothing.
int copyOut(const char* source, char* buffer, int length) {
  int size = static_cast<int>(strlen(source));
  int count = length < size ? length : size;
  if (count <= 0) return 0;
  memcpy(buffer, source, static_cast<size_t>(count));
  return count;
}

}  // namespace

extern "C" {

int findExecutablePath(const char* programPath, char* destination, size_t size) {
  char resolved[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it. If the link cannot be read,
  // programPath is used instead.
  ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  const char* path = programPath ? programPath : "";
  if (length > 0) {
    resolved[length] = 0;
    path = resolved;
  }
  const char* separator = strrchr(path, VL_PATH_DELIMITER);
  // The separator is kept, so that a file name can be appended directly: "/opt/vm/run" gives 8
  // characters, "/opt/vm/". Without a separator the length is 0.
  int directoryLength = separator ? static_cast<int>(separator - path) + 1 : 0;
  int written = snprintf(destination, size, "%s%.*s", vlIsAbsolutePath(path) ? "" : "./",
                         directoryLength, path);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    if (size > 0) destination[0] = 0;
    return 0;
  }
  return 1;
}

// Answers 0 on success, 1 when the program's directory does not fit, 7 for an unknown option and 8
// for an image name that is too long. Options read before a failure stay applied.
int vorlane_parseCommandLineArguments(int argc, char** argv) {
  // Parsing again starts from a clean description of the run.
  free(vmArgumentVector);
  free(vorlaneArgumentVector);
  vmArgumentCount = vorlaneArgumentCount = 0;
  headlessMode = vlVMOptionTraceModuleLoading = 0;
  shortImageName[0] = 0;
  if (argc < 0) argc = 0;
  // The extra slot also holds the program name when argc is 0.
  vmArgumentVector = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  vorlaneArgumentVector = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  if (!vmArgumentVector || !vorlaneArgumentVector) vlError("out of memory\n");

  char* programPath = (argc > 0 && argv[0]) ? argv[0] : emptyProgramName;
  if (!findExecutablePath(programPath, vmPath, sizeof vmPath)) {
    fprintf(stderr, "the program's directory does not fit in %zu bytes: %s\n", sizeof vmPath - 1,
            programPath);
    return 1;
  }
  // An alias of vmPath, not a copy: the two change together.
  vorlanePlugins = vmPath;
  vmArgumentVector[vmArgumentCount++] = programPath;

  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    // Everything after "--" goes to the image's arguments, even words with a dash. No image name
    // is taken on this path, and shortImageName stays empty.
    if (strcmp(argv[i], "--") == 0) {
      for (++i; i < argc; ++i) vorlaneArgumentVector[vorlaneArgumentCount++] = argv[i];
      return 0;
    }
    const Option* option = findOption(argv[i]);
    if (!option) {
      fprintf(stderr, "unknown option: %s\n", argv[i]);
      return 7;
    }
    *option->variable = option->value;
    vmArgumentVector[vmArgumentCount++] = argv[i];
  }
  if (i >= argc) return 0;

  if (!setShortImageName(argv[i])) {
    fprintf(stderr, "image name too long (%zu bytes; at most %zu with \".image\"): %.40s...\n",
            strlen(argv[i]), sizeof shortImageName - 1, argv[i]);
    return 8;
  }
  // The name is recorded as typed; only shortImageName carries the added suffix.
  vmArgumentVector[vmArgumentCount++] = argv[i];
  for (++i; i < argc; ++i) vorlaneArgumentVector[vorlaneArgumentCount++] = argv[i];
  return 0;
}

// Negative numbers index the VM's arguments, so -1 is vmArgumentVector[1]; numbers from 2 up index
// the image's, so 2 is vorlaneArgumentVector[0]. An index past the end gives null.
const char* attributeString(int n) {
  switch (n) {
    case 0: return vmArgumentCount > 0 ? vmArgumentVector[0] : nullptr;
    case 1: return imageName;
    case 1001: return "unix";
    case 1002: return "linux";
    case 1003: return "i686";
    case 1004: return interpreterVersion;
    case 1005: return ioWindowSystemName();
    case 1006: return vmBuildString;
    case 1007: return __interpBuildInfo;
    case 1008: return __jexitBuildInfo;
    case 1009: return vlBuildInformation;
    default: break;
  }
  // -n would overflow for INT_MIN: compare without negating n.
  if (n < 0) return n > -vmArgumentCount ? vmArgumentVector[-n] : nullptr;
  if (n - 2 < vorlaneArgumentCount) return vorlaneArgumentVector[n - 2];
  return nullptr;
}

int attributeSize(int n) {
  const char* text = attributeString(n);
  return text ? static_cast<int>(strlen(text)) : 0;
}

// strncpy zero-fills the space left over, but writes no terminator when the text takes up the
// whole length. The result is 0 in every case, so the size must come from attributeSize.
int getAttributeIntoLength(int n, char* buffer, int length) {
  if (length <= 0) return 0;
  const char* text = attributeString(n);
  strncpy(buffer, text ? text : "", static_cast<size_t>(length));
  return 0;
}

int imageNameSize(void) { return static_cast<int>(strlen(imageName)); }

int imageNameGetLength(char* buffer, int length) { return copyOut(imageName, buffer, length); }

int imageNamePutLength(const char* source, int length) {
  size_t count = static_cast<unsigned>(length);
  // A longer name is cut to leave room for the terminator, so the returned count can be less than
  // length.
  if (count > sizeof imageName - 1) count = sizeof imageName - 1;
  memcpy(imageName, source, count);
  imageName[count] = 0;
  return static_cast<int>(count);
}

int vmPathSize(void) { return static_cast<int>(strlen(vmPath)); }

int vmPathGetLength(char* buffer, int length) { return copyOut(vmPath, buffer, length); }

char* vlGetCurrentImagePath(void) { return imagePath; }

const char* ioGetLogDirectory(void) { return ""; }

// The name is ignored, and ioGetLogDirectory goes on answering an empty string.
int ioSetLogDirectoryOfSize(void* name, int size) { return 1; }

}  // extern "C"
