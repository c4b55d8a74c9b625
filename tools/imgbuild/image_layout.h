// Turns classes and compiled methods into the objects of a bootable image:
// the permanent objects, class table, classes and metaclasses, method
// dictionaries, symbols, globals, special objects array, scheduler and the
// processes with their initial contexts. Placement at addresses is the
// writer's job.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imgbuild/class_model.h"
#include "imgbuild/method_model.h"
#include "imgbuild/object_space.h"

namespace imgbuild {

// A kernel that cannot make an image (a missing kernel class, a layout the VM
// cannot read). The message names the class and, when known, where it stands.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageProgram {
  const ClassModel* classes = nullptr;
  std::vector<std::shared_ptr<CompiledCode>> methods;  // installed in order; a later one replaces
  // The initial context's method: runs the entry point, then quits. Receiver nil.
  std::shared_ptr<CompiledCode> boot;
  // Globals besides the classes, Smalltalk and Processor: names the source
  // uses without declaring, each bound to its association in Smalltalk, whose
  // value is nil until the program stores into it.
  std::vector<std::string> globals;
};

// The objects in the order the writer places them: nil, false, true, the
// free-lists object and the hidden-roots object are ids 0 to 4.
struct LaidOutImage {
  ObjectSpace space;
  ObjId specialObjects = 0;
  uint32_t lastHash = 0;  // generator state after the last hash the builder drew
};
constexpr ObjId kNilId = 0, kFalseId = 1, kTrueId = 2, kFreeListsId = 3, kHiddenRootsId = 4;

// Content hash of a symbol's text, the one the kernel's String>>hash computes
// (the symbol table is laid out by it).
uint32_t stringHash(const std::string& text);

// Run queues of the scheduler and the priorities the builder gives its processes.
constexpr int kNumPriorities = 80;
constexpr int kUserPriority = 40;
constexpr int kIdlePriority = 1;

LaidOutImage layOutImage(const ImageProgram& program);

}  // namespace imgbuild
