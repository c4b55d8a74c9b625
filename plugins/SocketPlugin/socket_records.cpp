// Socket entries, the table that names them, their watcher threads and the
// network session.
#include "plugins/SocketPlugin/socket_records.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/external_semaphores.h"

namespace {

// Table values: the slot number plus one in the low 12 bits, the slot's
// generation (never 0) above them.
constexpr uint32_t SlotBits = 12;
constexpr uint32_t SlotCount = (1u << SlotBits) - 1;
constexpr uint32_t GenerationLimit = 1u << (32 - SlotBits);

struct Slot {
  SocketEntry* entry;
  uint32_t generation;
};
Slot slots[SlotCount];

int32_t netSession;
int32_t lastSession;
vlInt resolverSema;

constexpr size_t WatcherStackBytes = 128 * 1024;

void drainEvent(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// The socket's state as a watcher last read it under the lock.
struct Snapshot {
  uint32_t op;
  int fd;
  bool closing;
};

Snapshot snapshotOf(SocketEntry* entry, bool reader) {
  lockSocket(entry);
  Snapshot s{reader ? entry->readWatcherOp : entry->writeWatcherOp, entry->socket, entry->closePending != 0};
  unlockSocket(entry);
  return s;
}

// Waits for the watcher's event, or (when watching) for the socket's events;
// answers the socket's events, 0 when the event woke it.
short waitFor(int eventFd, const Snapshot& s, short events, bool watching) {
  pollfd fds[2] = {{eventFd, POLLIN, 0}, {s.fd, events, 0}};
  nfds_t count = watching && s.op != OpNone && s.fd >= 0 ? 2 : 1;
  int ready;
  do ready = poll(fds, count, -1);
  while (ready < 0 && errno == EINTR);
  if ((fds[0].revents & POLLIN) != 0) {
    drainEvent(eventFd);
    return 0;
  }
  return count == 2 ? fds[1].revents : 0;
}

void freeEntry(SocketEntry* entry) {
  while (AcceptedConnection* node = entry->acceptedConnections) {
    entry->acceptedConnections = node->next;
    hardClose(node->socket);
    free(node);
  }
  if (entry->socket >= 0) hardClose(entry->socket);
  close(entry->readWatcherEvent);
  close(entry->writeWatcherEvent);
  pthread_mutex_destroy(&entry->mutex);
  free(entry);
}

// A watcher on its way out: the last one frees the entry.
void leave(SocketEntry* entry) {
  lockSocket(entry);
  bool last = --entry->closePending == 0;
  unlockSocket(entry);
  if (last) freeEntry(entry);
}

int32_t pendingError(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) value = errno;
  return value;
}

// An accept that failed for want of a connection (another took it, or it was
// reset before it was taken) is no failure of the listener.
bool acceptMayRetry(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

// Answers whether to watch the socket again at once.
bool readReady(SocketEntry* entry, const Snapshot& s, short revents) {
  if ((revents & POLLNVAL) != 0) return false;
  switch (s.op) {
    case OpData:
      entry->state |= ReadableFlag;
      signalSocketSemaphore(entry->readSema);
      return false;
    case OpClose:
      entry->state = (entry->state & ~0xFFFFu) | ThisEndClosed;
      entry->readWatcherOp = OpNone;
      signalSocketSemaphore(entry->connSema);
      return false;
    case OpAcceptLoop: {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = accept4(s.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (acceptMayRetry(errno)) return true;
        // A listener that cannot accept (out of descriptors, say) is not
        // polled again until the image asks: it would be ready for ever.
        entry->error = winsockError(errno);
        signalSocketSemaphore(entry->connSema);
        return false;
      }
      auto* node = static_cast<AcceptedConnection*>(calloc(1, sizeof(AcceptedConnection)));
      if (node == nullptr) {
        hardClose(fd);
      } else {
        node->peerAddress = peer;
        node->peerAddressLength = length;
        node->socket = fd;
        node->next = entry->acceptedConnections;
        entry->acceptedConnections = node;
        entry->state = (entry->state & ~0xFFFFu) | Connected;
      }
      signalSocketSemaphore(entry->connSema);
      return true;
    }
    case OpAcceptOne: {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = accept4(s.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (acceptMayRetry(errno)) return true;
        entry->error = winsockError(errno);
        signalSocketSemaphore(entry->connSema);
        return false;
      }
      hardClose(s.fd);
      entry->socket = fd;
      memcpy(&entry->peerAddress, &peer, sizeof peer);
      entry->state = Connected | WritableFlag;
      entry->readWatcherOp = OpData;
      entry->writeWatcherOp = OpData;
      wakeWatcher(entry->writeWatcherEvent);
      signalSocketSemaphore(entry->connSema);
      return true;
    }
    default:
      return false;
  }
}

bool writeReady(SocketEntry* entry, const Snapshot& s, short revents) {
  if ((revents & POLLNVAL) != 0) return false;
  if (s.op == OpConnect) {
    int32_t error = pendingError(s.fd);
    if (error != 0) {
      entry->state = (entry->state & ~0xFFFFu) | Unconnected;
      entry->error = winsockError(error);
      entry->writeWatcherOp = OpNone;
      signalSocketSemaphore(entry->connSema);
      return false;
    }
    entry->state = Connected | WritableFlag;
    entry->readWatcherOp = OpData;
    wakeWatcher(entry->readWatcherEvent);
    signalSocketSemaphore(entry->connSema);
    entry->writeWatcherOp = OpData;
    signalSocketSemaphore(entry->writeSema);
    return false;
  }
  if (s.op != OpData) return false;
  if ((revents & POLLOUT) == 0) {
    entry->error = winsockError(pendingError(s.fd));
    entry->writeWatcherOp = OpNone;
  }
  // Also after an error: the sender's next send finds it and ends the
  // connection, instead of waiting for room that never comes.
  entry->state |= WritableFlag;
  signalSocketSemaphore(entry->writeSema);
  return false;
}

template <bool Reader>
void* watch(void* raw) {
  auto* entry = static_cast<SocketEntry*>(raw);
  int eventFd = Reader ? entry->readWatcherEvent : entry->writeWatcherEvent;
  short events = Reader ? POLLIN : POLLOUT;
  bool watching = true;
  for (;;) {
    Snapshot s = snapshotOf(entry, Reader);
    if (s.closing) break;
    short revents = waitFor(eventFd, s, events, watching);
    if (revents == 0) {
      watching = true;
      continue;
    }
    lockSocket(entry);
    // The socket or the work changed while it waited: look again.
    bool current = entry->closePending == 0 && entry->socket == s.fd &&
                   (Reader ? entry->readWatcherOp : entry->writeWatcherOp) == s.op;
    if (current) watching = Reader ? readReady(entry, s, revents) : writeReady(entry, s, revents);
    unlockSocket(entry);
  }
  leave(entry);
  return nullptr;
}

bool startThread(void* (*body)(void*), SocketEntry* entry) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, WatcherStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  bool started = pthread_create(&thread, &attributes, body, entry) == 0;
  pthread_attr_destroy(&attributes);
  if (started) {
    // The highest priority when the system grants it, else the normal one.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(thread, SCHED_FIFO, &priority);
  }
  return started;
}

uint32_t slotOf(uint32_t value) { return value & SlotCount; }

void releaseSlot(uint32_t value) {
  Slot& slot = slots[slotOf(value) - 1];
  slot.entry = nullptr;
}

}  // namespace

int32_t thisNetSession() { return netSession; }
vlInt resolverSemaphoreIndex() { return resolverSema; }

vlInt vlNetworkInit(vlInt resolverSemaIndex) {
  if (netSession != 0) return 0;
  // Sessions count up from a random start, so that a handle saved in an
  // image names no session of a later run.
  if (lastSession == 0 && getrandom(&lastSession, sizeof lastSession, 0) != sizeof lastSession)
    lastSession = static_cast<int32_t>(getpid());
  lastSession++;
  if (lastSession == 0) lastSession = 1;
  netSession = lastSession;
  resolverSema = resolverSemaIndex;
  return 0;
}

vlInt vlNetworkShutdown() {
  if (netSession == 0) return 0;
  for (uint32_t i = 0; i < SlotCount; i++)
    if (slots[i].entry != nullptr)
      socketEntryDestroy(slots[i].entry, (slots[i].generation << SlotBits) | (i + 1));
  netSession = 0;
  return 0;
}

SocketEntry* socketEntryNew(uint32_t* value) {
  uint32_t i = 0;
  while (i < SlotCount && slots[i].entry != nullptr) i++;
  if (i == SlotCount) return nullptr;
  auto* entry = static_cast<SocketEntry*>(calloc(1, sizeof(SocketEntry)));
  if (entry == nullptr) return nullptr;
  entry->socket = NoSocket;
  entry->readWatcherEvent = eventfd(0, EFD_CLOEXEC);
  entry->writeWatcherEvent = eventfd(0, EFD_CLOEXEC);
  if (entry->readWatcherEvent < 0 || entry->writeWatcherEvent < 0 || pthread_mutex_init(&entry->mutex, nullptr) != 0) {
    if (entry->readWatcherEvent >= 0) close(entry->readWatcherEvent);
    if (entry->writeWatcherEvent >= 0) close(entry->writeWatcherEvent);
    free(entry);
    return nullptr;
  }
  uint32_t generation = (slots[i].generation + 1) % GenerationLimit;
  if (generation == 0) generation = 1;
  slots[i] = {entry, generation};
  *value = (generation << SlotBits) | (i + 1);
  return entry;
}

bool startWatchers(SocketEntry* entry, uint32_t value) {
  if (!startThread(watch<true>, entry)) {
    socketEntryDiscard(entry, value);
    return false;
  }
  if (!startThread(watch<false>, entry)) {
    // The read watcher frees the entry once it leaves.
    releaseSlot(value);
    lockSocket(entry);
    entry->closePending = 1;
    wakeWatcher(entry->readWatcherEvent);
    unlockSocket(entry);
    return false;
  }
  return true;
}

void socketEntryDiscard(SocketEntry* entry, uint32_t value) {
  releaseSlot(value);
  freeEntry(entry);
}

SocketEntry* socketEntryOf(const SocketHandle* handle) {
  if (netSession == 0 || handle->session != netSession) return nullptr;
  uint32_t slot = slotOf(handle->entry);
  if (slot == 0) return nullptr;
  const Slot& s = slots[slot - 1];
  return s.entry != nullptr && s.generation == handle->entry >> SlotBits ? s.entry : nullptr;
}

void socketEntryDestroy(SocketEntry* entry, uint32_t value) {
  releaseSlot(value);
  lockSocket(entry);
  if (entry->socket >= 0) hardClose(entry->socket);
  entry->socket = NoSocket;
  entry->state = Unconnected;
  entry->readWatcherOp = entry->writeWatcherOp = OpNone;
  entry->closePending = 2;
  // Woken under the lock: once it is released, the watchers may leave and
  // the last one frees the entry.
  wakeWatcher(entry->readWatcherEvent);
  wakeWatcher(entry->writeWatcherEvent);
  unlockSocket(entry);
}

void lockSocket(SocketEntry* entry) { pthread_mutex_lock(&entry->mutex); }
void unlockSocket(SocketEntry* entry) { pthread_mutex_unlock(&entry->mutex); }

void wakeWatcher(int eventFd) {
  uint64_t one = 1;
  if (write(eventFd, &one, sizeof one) < 0) {
    // A full counter is a pending wake already.
  }
}

void signalSocketSemaphore(int32_t index) { synchronizedSignalSemaphoreWithIndex(index); }

void hardClose(int fd) {
  if (fd < 0) return;
  linger off{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  close(fd);
}

bool socketReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool socketWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

int32_t winsockError(int errnoValue) {
  switch (errnoValue) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: return WouldBlockError;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return 10107;  // a system call that failed otherwise
  }
}
