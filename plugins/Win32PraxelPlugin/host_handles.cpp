// The handle table of the process plug-in: 4096 slots, each value the slot
// number plus one in the low 12 bits and the slot's generation above them.
#include "plugins/Win32PraxelPlugin/host_handles.h"

#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr uint32_t SlotBits = 12;
constexpr uint32_t SlotCount = (1u << SlotBits) - 1;

HostHandle slots[SlotCount];

// Children whose handle was closed while they still ran: reaped once they
// end, so that none stays a zombie for the rest of the run.
constexpr int MaxOrphans = 256;
int32_t orphans[MaxOrphans];
int orphanCount;

void reapOrphans() {
  int kept = 0;
  for (int i = 0; i < orphanCount; i++) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(orphans[i]), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0)
      orphans[kept++] = orphans[i];
  }
  orphanCount = kept;
}

}  // namespace

ThreadControl::~ThreadControl() {
  if (cancelFd >= 0) close(cancelFd);
}

void ThreadControl::cancel() const {
  uint64_t one = 1;
  if (cancelFd >= 0 && write(cancelFd, &one, sizeof one) < 0) {
    // A full counter has been written already: the thread stops anyway.
  }
}

uint32_t hostHandleNew(HandleKind kind) {
  reapOrphans();
  for (uint32_t i = 0; i < SlotCount; i++) {
    if (slots[i].kind != HandleKind::Free) continue;
    uint16_t generation = static_cast<uint16_t>((slots[i].generation + 1) & 0xFFFF);
    if (generation == 0) generation = 1;
    slots[i] = HostHandle();
    slots[i].kind = kind;
    slots[i].generation = generation;
    return (static_cast<uint32_t>(generation) << SlotBits) | (i + 1);
  }
  return 0;
}

HostHandle* hostHandleAt(uint32_t handle) {
  uint32_t slot = handle & SlotCount;
  uint32_t generation = handle >> SlotBits;
  if (slot == 0 || generation == 0 || generation > 0xFFFF) return nullptr;
  HostHandle& entry = slots[slot - 1];
  if (entry.kind == HandleKind::Free || entry.generation != generation) return nullptr;
  return &entry;
}

bool hostHandleClose(uint32_t handle) {
  HostHandle* entry = hostHandleAt(handle);
  if (entry == nullptr) return false;
  if (entry->kind == HandleKind::ChildProcess) {
    if (entry->pidfd >= 0) close(entry->pidfd);
    if (!entry->ended && orphanCount < MaxOrphans) orphans[orphanCount++] = entry->pid;
  }
  uint16_t generation = entry->generation;
  *entry = HostHandle();
  entry->generation = generation;
  reapOrphans();
  return true;
}
