// Exit watchers and one-byte readers: detached threads that wait with poll on
// what they watch and on their cancel eventfd, and hand over with
// signalSemaphoreWithIndex.
#include "plugins/Win32PraxelPlugin/signalling_threads.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/host/external_semaphores.h"

namespace {

// The last result of each slot, written by reader threads and read through readerSlot on the VM's
// side, hence atomic. All start at 0, which reads as nothing delivered yet.
std::atomic<int32_t> slotByte[ReaderSlotCount];
std::atomic<int32_t> slotCount[ReaderSlotCount];
std::atomic<int32_t> slotStatus[ReaderSlotCount];
// Which reader owns each slot: the newest one started on it.
std::atomic<int32_t> slotOwner[ReaderSlotCount];
// Numbers from a counter of our own, not kernel thread ids.
std::atomic<int32_t> lastThreadId{0};

constexpr size_t ThreadStackBytes = 64 * 1024;

// Lives on the heap and belongs to the thread once that has started. The pidfds are duplicates the
// thread closes itself, and count tells how many are filled in.
struct WatcherArguments {
  std::shared_ptr<ThreadControl> control;
  int pidfds[MaxWatchedChildren];
  int count;
  int32_t semaphoreIndex;
};

struct ReaderArguments {
  std::shared_ptr<ThreadControl> control;
  int slot;
  int fd;
};

void* watchExits(void* raw) {
  auto* arguments = static_cast<WatcherArguments*>(raw);
  pollfd fds[MaxWatchedChildren + 1];
  for (int i = 0; i < arguments->count; i++) fds[i] = {arguments->pidfds[i], POLLIN, 0};
  fds[arguments->count] = {arguments->control->cancelFd, POLLIN, 0};
  int ready;
  do ready = poll(fds, static_cast<nfds_t>(arguments->count + 1), -1);
  while (ready < 0 && errno == EINTR);
  bool cancelled = (fds[arguments->count].revents & POLLIN) != 0;
  // Signals once, for the first end seen, and the thread is then finished; further ends need a new
  // watcher. A cancel that arrives together with an end wins, and nothing is signalled.
  if (ready > 0 && !cancelled) signalSemaphoreWithIndex(arguments->semaphoreIndex);
  for (int i = 0; i < arguments->count; i++) close(arguments->pidfds[i]);
  delete arguments;
  return nullptr;
}

void* readOneByte(void* raw) {
  auto* arguments = static_cast<ReaderArguments*>(raw);
  int32_t me = arguments->control->threadId;
  pollfd fds[2] = {{arguments->fd, POLLIN, 0}, {arguments->control->cancelFd, POLLIN, 0}};
  int ready;
  do ready = poll(fds, 2, -1);
  while (ready < 0 && errno == EINTR);
  // A hang-up or error on the descriptor also leads to the read, which then reports the end of the
  // data or the failure. After a cancel nothing is read, so the byte stays for the next reader.
  if ((fds[1].revents & POLLIN) == 0) {
    unsigned char byte = 0;
    ssize_t n;
    do n = read(arguments->fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    int slot = arguments->slot;
    // A newer reader owns the slot: this one's byte is dropped unseen.
    if (slotOwner[slot].load() == me) {
      slotByte[slot].store(n == 1 ? byte : 0);
      slotCount[slot].store(n > 0 ? 1 : 0);
      slotStatus[slot].store(n >= 0 ? 1 : 0);
      // Signalled after the three stores, so whoever it wakes finds this read's result.
      signalSemaphoreWithIndex(slot);
    }
  }
  close(arguments->fd);
  delete arguments;
  return nullptr;
}

std::shared_ptr<ThreadControl> newControl() {
  auto control = std::make_shared<ThreadControl>();
  control->cancelFd = eventfd(0, EFD_CLOEXEC);
  if (control->cancelFd < 0) return nullptr;
  // Runs from 1 to 0x40000000, never 0, the value of a slot that has had no reader.
  control->threadId = (lastThreadId.fetch_add(1) & 0x3FFFFFFF) + 1;
  return control;
}

// Detached because nobody joins these threads. On false the arguments still belong to the caller.
bool startDetached(void* (*body)(void*), void* arguments) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, ThreadStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  bool started = pthread_create(&thread, &attributes, body, arguments) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace

std::shared_ptr<ThreadControl> startExitWatcher(const int* pidfds, int count, int32_t semaphoreIndex) {
  auto control = newControl();
  if (control == nullptr || count < 0 || count > MaxWatchedChildren) return nullptr;
  auto* arguments = new WatcherArguments{control, {}, 0, semaphoreIndex};
  for (int i = 0; i < count; i++) {
    // A duplicate of its own lets the image close the child's handle while the watch goes on;
    // starting at 3 keeps clear of the standard descriptors.
    int copy = fcntl(pidfds[i], F_DUPFD_CLOEXEC, 3);
    if (copy < 0) break;
    arguments->pidfds[arguments->count++] = copy;
  }
  if (arguments->count == count && startDetached(watchExits, arguments)) return control;
  for (int i = 0; i < arguments->count; i++) close(arguments->pidfds[i]);
  delete arguments;
  return nullptr;
}

std::shared_ptr<ThreadControl> startByteReader(int slot, int fd) {
  auto control = newControl();
  if (control == nullptr || slot < 0 || slot >= ReaderSlotCount) return nullptr;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  // Clears the previous result, so the slot reads as pending until the new reader delivers.
  slotByte[slot].store(0);
  slotCount[slot].store(0);
  slotStatus[slot].store(0);
  // The owner is recorded before the thread exists, so its read can never
  // finish first and find the slot another's.
  slotOwner[slot].store(control->threadId);
  auto* arguments = new ReaderArguments{control, slot, copy};
  if (startDetached(readOneByte, arguments)) return control;
  close(copy);
  delete arguments;
  return nullptr;
}

ReaderSlot readerSlot(int slot) { return {slotByte[slot].load(), slotCount[slot].load(), slotStatus[slot].load()}; }
