// Start-up: the sequence from process entry to the first run of the
// interpreter, and the default image lookup.
#include "platform/startup/entry.h"

#include <cstdio>
#include <cstring>

#include "platform/host/clocks.h"
#include "platform/startup/command_line.h"
#include "platform/startup/crash_report.h"
#include "platform/host/image_file.h"
#include "platform/host/paths.h"
#include "platform/startup/platform_setup.h"
#include "platform/host/platform_stubs.h"
#include "platform/modules/plugin_registry.h"
#include "platform/host/threads.h"
#include "platform/window/window_system.h"
#include "vm/image/image_loader.h"
#include "vm/exec/interpreter.h"

namespace {

constexpr int NoImageStatus = 8;

// The names of a found image: tempImageNameAttempt as opened, imageName
// absolute and imagePath its directory. They are settled before the image
// is read, so that a name that does not fit stops the start, rather than a
// cut name being saved to later.
bool recordImageNames() {
  if (!vlPathMakeAbsolute(imageName, sizeof imageName, tempImageNameAttempt)) {
    fprintf(stderr, "the image's absolute path does not fit in %zu bytes: %s\n",
            sizeof imageName - 1, tempImageNameAttempt);
    return false;
  }
  vlPathExtractDirname(imagePath, sizeof imagePath, imageName);
  return true;
}

}  // namespace

extern "C" {

int vorlane_main(int argc, char** argv) {
  initGlobalStructure();
  ioInitializeInternalPluginPrimitives();
  ioInitPlatformSpecific();
  if (int status = vorlane_parseCommandLineArguments(argc, argv)) return status;
  ioInitWindowSystem(headlessMode);
  ioInitTime();
  ioInitThreads();
  ioVMThread = ioCurrentOSThread();
  aioInit();
  if (int status = vorlane_loadDefaultImage()) return status;
  return vlExecuteFunctionWithCrashExceptionCatching(vorlane_doRunInterpreter, nullptr);
}

int vorlane_loadDefaultImage(void) {
  if (shortImageName[0] == 0) {
    snprintf(shortImageName, sizeof shortImageName, "%s", "Zerva.image");
  }
  snprintf(tempImageNameAttempt, sizeof tempImageNameAttempt, "%s", shortImageName);
  vlImageFile file = vlImageFileOpen(tempImageNameAttempt, "rb");
  if (!file) {
    // vmPath ends in '/', so the name formed has a doubled delimiter; that
    // names the same file.
    int written = snprintf(tempImageNameAttempt, sizeof tempImageNameAttempt, "%s/%s", vmPath,
                           shortImageName);
    if (written < 0 || static_cast<size_t>(written) >= sizeof tempImageNameAttempt) {
      fprintf(stderr, "the image's path in the program's directory does not fit in %zu bytes: %s%s\n",
              sizeof tempImageNameAttempt - 1, vmPath, shortImageName);
      tempImageNameAttempt[0] = 0;
      return NoImageStatus;
    }
    file = vlImageFileOpen(tempImageNameAttempt, "rb");
  }
  if (!file) return NoImageStatus;
  if (!recordImageNames()) {
    vlImageFileClose(file);
    return NoImageStatus;
  }
  readImageFromFileHeapSizeStartingAt(file, 0, 0);
  vlImageFileClose(file);
  return 0;
}

int vorlane_doRunInterpreter(void* unused) {
  interpret();
  return 0;
}

int vlExecuteFunctionWithCrashExceptionCatching(int (*function)(void*), void* argument) {
  vlInstallCrashFilter();
  return function(argument);
}

}  // extern "C"
