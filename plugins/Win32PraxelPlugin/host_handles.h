// The handles of the process plug-in: the values the image holds for child
// processes and for the threads the plug-in starts, from a table of our own.
// A value names a slot and the generation of its use, so a stale value (its
// slot freed or reused) or a forged one names nothing and is refused.
#pragma once

#include <cstdint>
#include <memory>

// The handle of this process and of the VM thread, as the image is given them.
constexpr uint32_t ThisProcessHandle = 0xFFFFFFFFu;
constexpr uint32_t ThisThreadHandle = 0xFFFFFFFEu;

enum class HandleKind : uint8_t { Free, ChildProcess, ChildThread, PluginThread };

// What a started thread shares with its handle: writing cancelFd asks the
// thread to stop without touching anything of the image.
struct ThreadControl {
  int cancelFd = -1;  // an eventfd, closed by the last owner
  int32_t threadId = 0;
  ~ThreadControl();
  void cancel() const;
};

struct HostHandle {
  HandleKind kind = HandleKind::Free;
  uint16_t generation = 0;
  int32_t pid = 0;     // ChildProcess, ChildThread: the child's process id
  int pidfd = -1;      // ChildProcess: readable once the child has ended
  bool ended = false;  // ChildProcess: reaped, exitCode holds its status
  int32_t exitCode = 0;
  std::shared_ptr<ThreadControl> thread;  // PluginThread
};

// A new handle of the kind; 0 when the table is full.
uint32_t hostHandleNew(HandleKind kind);
// The entry a handle names, or null (pseudo-handles name no entry).
HostHandle* hostHandleAt(uint32_t handle);
// Frees the entry (closing what it holds); false for a handle that names nothing.
bool hostHandleClose(uint32_t handle);
