// What the file, directory and security tests share: a scratch directory on
// the real file system, removed afterwards, and the file back end started
// with the proxy and a session of this run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/FilePlugin/file_back_end.h"
#include "plugins/FilePlugin/file_plugin.h"
#include "vm/exec/execution_registers.h"
#include "vm/image/image_loader.h"

struct ScratchDirectory {
  std::string path;
  ScratchDirectory() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zervaw-files-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The plug-in's start as a named-primitive lookup does it, in a run whose
// session number is not 0.
inline void startFileBackEnd() {
  if (globalSessionID == 0) globalSessionID = 0x5E55;
  FilePlugin_setInterpreter(vlGetInterpreterProxy());
  vlFileInit();
  primFailCode = 0;
}
