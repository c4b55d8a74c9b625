// The records of the socket back end: the image's 12-byte socket handle, the
// native record of one live socket, its watcher threads and its lock, the
// table through which handles name entries, and the network session.
//
// A handle's third word is not a pointer but a value of the table below (a
// slot and the generation of its use): a stale handle, one of an earlier
// session or a forged one names nothing and fails without touching memory.
// Each socket has a read and a write watcher; they wait with poll on the
// socket and on their eventfd and hand over only through external
// semaphores. The last watcher to leave frees the entry; the VM thread stops
// reaching it the moment the table slot is released.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>

#include "vm/vltypes.h"

// The 12 bytes of a socket handle as the image holds them.
struct SocketHandle {
  int32_t session;
  int32_t socketType;  // 0 TCP, 1 UDP, 2 raw
  uint32_t entry;      // a value of the socket table, 0 for none
};
static_assert(sizeof(SocketHandle) == 12);

// Connection states (bits 0-15 of the state word) and its flags.
constexpr uint32_t Unconnected = 0;
constexpr uint32_t WaitingForConnection = 1;
constexpr uint32_t Connected = 2;
constexpr uint32_t OtherEndClosed = 3;
constexpr uint32_t ThisEndClosed = 4;
constexpr uint32_t WritableFlag = 0x10000;
constexpr uint32_t ReadableFlag = 0x20000;
constexpr uint32_t BoundForUDP = 0x40000;

// Watcher operation codes.
constexpr uint32_t OpNone = 0;
constexpr uint32_t OpData = 1;          // read: wait for data; write: wait for room
constexpr uint32_t OpConnect = 2;       // write: a connect is in progress
constexpr uint32_t OpClose = 3;         // read: a graceful close is in progress
constexpr uint32_t OpAcceptLoop = 4;    // read: keep accepting into the queue
constexpr uint32_t OpAcceptOne = 5;     // read: accept one and replace the listener

constexpr int NoSocket = -1;

struct AcceptedConnection {
  AcceptedConnection* next;
  sockaddr_storage peerAddress;
  socklen_t peerAddressLength;
  int socket;
};

struct SocketEntry {
  int socket;  // NoSocket after a close
  int32_t socketType;
  int family;  // AF_INET or AF_INET6
  uint32_t state;
  int32_t error;  // Winsock-numbered
  int32_t readSema, writeSema, connSema;
  sockaddr_storage peerAddress;  // native form
  socklen_t peerAddressLength;   // held for the remote-address queries; 0 when none
  pthread_mutex_t mutex;
  AcceptedConnection* acceptedConnections;
  uint32_t readWatcherOp, writeWatcherOp;
  int readWatcherEvent, writeWatcherEvent;  // eventfds
  uint32_t closePending;  // watchers still to leave once torn down
};

// The network session: 0 until initialised.
int32_t thisNetSession();
// Answers 0 on success or when already initialised (nothing then changes).
vlInt vlNetworkInit(vlInt resolverSemaIndex);
vlInt vlNetworkShutdown();
vlInt resolverSemaphoreIndex();

// A new, zero-filled entry in the table with its lock and events; its value
// in *value. Null when the table is full or the system refuses.
SocketEntry* socketEntryNew(uint32_t* value);
// Starts both watchers; on failure the entry is released and freed.
bool startWatchers(SocketEntry* entry, uint32_t value);
// Frees an entry whose watchers were never started, and its slot.
void socketEntryDiscard(SocketEntry* entry, uint32_t value);
// The live entry a handle names in this session, or null.
SocketEntry* socketEntryOf(const SocketHandle* handle);
// Releases the table slot and asks the watchers to leave; the entry must not
// be touched by the caller afterwards.
void socketEntryDestroy(SocketEntry* entry, uint32_t value);

void lockSocket(SocketEntry* entry);
void unlockSocket(SocketEntry* entry);
// Wakes a watcher (its event is a counter: a wake while it works stays pending).
void wakeWatcher(int eventFd);
void signalSocketSemaphore(int32_t index);

// Sets linger {on, 0} and closes, so that the connection is reset.
void hardClose(int fd);
// A poll with no wait.
bool socketReadable(int fd);
bool socketWritable(int fd);

// The Winsock number of an errno value, as the image reads errors.
int32_t winsockError(int errnoValue);
constexpr int32_t WouldBlockError = 10035;
