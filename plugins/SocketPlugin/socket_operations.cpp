// Socket operations: creation, connecting, binding, listening, accepting,
// data without blocking, closing, address queries and options by name. Sends
// never raise SIGPIPE (MSG_NOSIGNAL); errors reach the image with the Winsock
// numbers it interprets.
#include "plugins/SocketPlugin/socket_operations.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

// The system calls want the exact length for the family, not the size of the storage. Families
// other than AF_INET6 are measured as IPv4.
socklen_t lengthOfFamily(int family) {
  return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Takes address and port in host byte order and stores them in network order. The port is cut to
// 16 bits, so 65616 becomes 80.
sockaddr_in ipv4Address(uint32_t address, vlInt port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// The any-address of the socket's family at the port.
sockaddr_storage anyAddress(int family, vlInt port) {
  // The zeroed storage already is the any-address of IPv6, so only family and port are filled in.
  sockaddr_storage s{};
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    *reinterpret_cast<sockaddr_in*>(&s) = ipv4Address(0, port);
  }
  return s;
}

// Replaces the connection number in the low 16 bits and keeps the flags above them: state 0x30002
// with connection 3 becomes 0x30003. The caller holds the lock when watchers may be using the
// entry.
void setState(SocketEntry* e, uint32_t connection) { e->state = (e->state & ~0xFFFFu) | connection; }

// The entry's socket; read under the lock, since the watcher that accepts
// one connection in place of the listener replaces it.
int socketOf(SocketEntry* e) {
  lockSocket(e);
  int fd = e->socket;
  unlockSocket(e);
  return fd;
}

// The entry of a live socket, setting nothing.
SocketEntry* live(const SocketHandle* handle) { return socketEntryOf(handle); }

// Records the other end's address; called with the lock held. The old one is cleared first, so
// that a shorter address leaves no bytes of a longer one behind.
void storePeer(SocketEntry* e, const void* address, socklen_t length) {
  if (length > sizeof e->peerAddress) length = sizeof e->peerAddress;
  memset(&e->peerAddress, 0, sizeof e->peerAddress);
  memcpy(&e->peerAddress, address, length);
  e->peerAddressLength = length;
}

// Starts a stream connection and answers true whatever the outcome. The result reaches the caller
// through the state, the error and the connection semaphore.
bool connectTo(SocketEntry* e, const sockaddr* address, socklen_t length) {
  // The connection was made at once, so no watcher will report it; state and both semaphores are
  // set here instead.
  if (connect(socketOf(e), address, length) == 0) {
    lockSocket(e);
    e->state = Connected | WritableFlag;
    e->readWatcherOp = OpData;
    e->writeWatcherOp = OpData;
    wakeWatcher(e->readWatcherEvent);
    signalSocketSemaphore(e->connSema);
    signalSocketSemaphore(e->writeSema);
    unlockSocket(e);
    return true;
  }
  // Saved at once, because the lock calls below may change errno.
  int error = errno;
  if (error == EINPROGRESS || error == EAGAIN) {
    // A connect in progress ends when the socket becomes writable, so it is the write watcher that
    // has to wait for it.
    lockSocket(e);
    setState(e, WaitingForConnection);
    e->writeWatcherOp = OpConnect;
    wakeWatcher(e->writeWatcherEvent);
    unlockSocket(e);
    return true;
  }
  lockSocket(e);
  e->error = winsockError(error);
  setState(e, Unconnected);
  unlockSocket(e);
  // A failed connect signals too; a caller waiting for the connection wakes and finds the error.
  signalSocketSemaphore(e->connSema);
  return true;
}

// On failure the error is kept in the entry, where a query can fetch it after the false answer.
bool bindTo(SocketEntry* e, const sockaddr* address, socklen_t length) {
  if (bind(socketOf(e), address, length) == 0) return true;
  e->error = winsockError(errno);
  return false;
}

// State and watcher operation change together under the lock, and the watcher is woken only after
// its new operation is set, so it cannot wake to the old one.
void startAccepting(SocketEntry* e) {
  lockSocket(e);
  setState(e, WaitingForConnection);
  e->readWatcherOp = OpAcceptLoop;
  wakeWatcher(e->readWatcherEvent);
  unlockSocket(e);
}

bool listenWith(SocketEntry* e, vlInt backlog) {
  if (listen(socketOf(e), static_cast<int>(backlog)) != 0) {
    e->error = winsockError(errno);
    return false;
  }
  startAccepting(e);
  return true;
}

// Takes the socket out of the entry (under the lock) and asks the watchers
// to drop it; answers the descriptor for the caller to close.
int takeSocket(SocketEntry* e) {
  lockSocket(e);
  int fd = e->socket;
  // The descriptor leaves the entry before it is closed. The system may give a closed number to
  // the next socket opened, and a watcher still holding it would then act on a stranger's socket.
  e->socket = NoSocket;
  e->readWatcherOp = e->writeWatcherOp = OpNone;
  unlockSocket(e);
  wakeWatcher(e->readWatcherEvent);
  wakeWatcher(e->writeWatcherEvent);
  return fd;
}

// Closes accepted connections nobody has fetched. The list is detached under the lock and then
// walked without it, so the watcher is not held up while sockets are closed.
void dropQueue(SocketEntry* e) {
  lockSocket(e);
  AcceptedConnection* node = e->acceptedConnections;
  e->acceptedConnections = nullptr;
  unlockSocket(e);
  while (node != nullptr) {
    AcceptedConnection* next = node->next;
    hardClose(node->socket);
    free(node);
    node = next;
  }
}

// The outcome of a receive or a send, under the lock.
vlInt transferOutcome(SocketEntry* e, ssize_t result, int error) {
  if (result > 0) return static_cast<vlInt>(result);
  bool tcp = e->socketType == 0;
  // Zero bytes on a stream mean that the other end has closed. On a datagram socket they are just
  // an empty packet, and the state stays.
  if (result == 0) {
    if (tcp) setState(e, OtherEndClosed);
    return 0;
  }
  // Nothing could be moved at the moment; this is no error, and the caller tries again after the
  // semaphore.
  if (error == EAGAIN || error == EWOULDBLOCK) return 0;
  // A failure ends a stream's connection and wakes whoever waits on it. Other sockets have no
  // connection to lose and only record the error.
  if (tcp) {
    setState(e, OtherEndClosed);
    signalSocketSemaphore(e->connSema);
  }
  e->error = winsockError(error);
  return 0;
}

// An option the image may name. The kind decides how the value is read, and socketGetOption
// answers only options of kind 1.
struct Option {
  const char* name;
  int level;
  int option;
  int kind;  // 1 an integer, 100 a multicast membership
};

// Options not listed here are refused by name. SO_LINGER counts as an integer because the image
// passes it as one, though both option functions convert it to the system's structure.
constexpr Option Options[] = {
    {"SO_DEBUG", SOL_SOCKET, SO_DEBUG, 1},
    {"SO_REUSEADDR", SOL_SOCKET, SO_REUSEADDR, 1},
    {"SO_DONTROUTE", SOL_SOCKET, SO_DONTROUTE, 1},
    {"SO_BROADCAST", SOL_SOCKET, SO_BROADCAST, 1},
    {"SO_SNDBUF", SOL_SOCKET, SO_SNDBUF, 1},
    {"SO_RCVBUF", SOL_SOCKET, SO_RCVBUF, 1},
    {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
    {"SO_OOBINLINE", SOL_SOCKET, SO_OOBINLINE, 1},
    {"SO_LINGER", SOL_SOCKET, SO_LINGER, 1},
    {"IP_MULTICAST_IF", IPPROTO_IP, IP_MULTICAST_IF, 1},
    {"IP_MULTICAST_TTL", IPPROTO_IP, IP_MULTICAST_TTL, 1},
    {"IP_MULTICAST_LOOP", IPPROTO_IP, IP_MULTICAST_LOOP, 1},
    {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
    {"SO_RCVLOWAT", SOL_SOCKET, SO_RCVLOWAT, 1},
    {"SO_SNDLOWAT", SOL_SOCKET, SO_SNDLOWAT, 1},
    {"IP_ADD_MEMBERSHIP", IPPROTO_IP, IP_ADD_MEMBERSHIP, 100},
    {"IP_DROP_MEMBERSHIP", IPPROTO_IP, IP_DROP_MEMBERSHIP, 100},
};

// The name is counted, not terminated. Comparing lengths first keeps a prefix such as SO_RCV from
// matching SO_RCVBUF and keeps memcmp within both texts.
const Option* optionNamed(const char* name, vlInt size) {
  if (size < 0 || size > 127) return nullptr;
  for (const Option& o : Options)
    if (strlen(o.name) == static_cast<size_t>(size) && memcmp(o.name, name, static_cast<size_t>(size)) == 0) return &o;
  return nullptr;
}

// A decimal text as the image gives option values: leading blanks, a sign,
// digits; text that starts with no number is 0.
int32_t decimalValue(const char* text, vlInt size) {
  // The caller must keep the size from 0 to 255, as socketSetOption does; at 255 the terminator
  // takes the last byte.
  char buffer[256];
  memcpy(buffer, text, static_cast<size_t>(size));
  buffer[size] = '\0';
  return static_cast<int32_t>(strtol(buffer, nullptr, 10));
}

}  // namespace

// Writes a record made of the session, the address length and then the socket address. The record
// must have exactly the size this needs, and nothing is written otherwise.
bool fillAddressRecord(uint8_t* record, vlInt recordSize, const sockaddr* address, socklen_t length) {
  if (recordSize != static_cast<vlInt>(length) + RecordHeaderBytes || length < sizeof(uint16_t)) return false;
  int32_t header[2] = {thisNetSession(), static_cast<int32_t>(length)};
  memcpy(record, header, sizeof header);
  memcpy(record + RecordHeaderBytes, address, length);
  uint16_t family = address->sa_family == AF_INET6 ? RecordFamilyIPv6 : address->sa_family == AF_INET ? RecordFamilyIPv4 : 0;
  // Overwrites the system's family number, the first two bytes of the address, with the record's
  // own code, so the image does not depend on the platform's numbering.
  memcpy(record + RecordHeaderBytes, &family, sizeof family);
  return true;
}

// The reverse of fillAddressRecord, with the record checked before its address is used. A true
// answer means that address and length can go straight to a system call.
bool addressOfRecord(const uint8_t* record, vlInt recordSize, sockaddr_storage* address, socklen_t* length) {
  // The header and the two family bytes are read below, so at least those must be present.
  if (recordSize < RecordHeaderBytes + 2) return false;
  int32_t header[2];
  memcpy(header, record, sizeof header);
  // A record made in another session is refused, and the length it states must agree with its real
  // size.
  if (thisNetSession() == 0 || header[0] != thisNetSession() || header[1] + RecordHeaderBytes != recordSize)
    return false;
  uint16_t family;
  memcpy(&family, record + RecordHeaderBytes, sizeof family);
  socklen_t needed = family == RecordFamilyIPv4 ? sizeof(sockaddr_in) : family == RecordFamilyIPv6 ? sizeof(sockaddr_in6) : 0;
  // The stated length may exceed what the family needs, up to the size of the storage. The length
  // answered is still the family's own, so surplus bytes do not reach the system.
  if (needed == 0 || header[1] < static_cast<int32_t>(needed) || header[1] > static_cast<int32_t>(sizeof *address))
    return false;
  memset(address, 0, sizeof *address);
  memcpy(address, record + RecordHeaderBytes, static_cast<size_t>(header[1]));
  address->ss_family = family == RecordFamilyIPv4 ? AF_INET : AF_INET6;
  *length = needed;
  return true;
}

bool socketCreate(SocketHandle* handle, vlInt netType, vlInt socketType, bool raw, vlInt connSema, vlInt readSema,
                  vlInt writeSema) {
  // Cleared before the first check, so a refused call does not leave an old handle looking valid.
  handle->session = 0;
  handle->entry = 0;
  // Net types 0 and 2 both mean IPv4 and 3 means IPv6; others are refused.
  int family = netType == 0 || netType == 2 ? AF_INET : netType == 3 ? AF_INET6 : -1;
  if (family < 0 || thisNetSession() == 0) return false;
  int type, protocol = 0, kind;
  if (raw) {
    // A raw socket is asked for as socket type 1 but kept as kind 2, and it speaks ICMP of the
    // chosen family.
    if (socketType != 1) return false;
    type = SOCK_RAW;
    protocol = family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    kind = 2;
  } else if (socketType == 0 || socketType == 1) {
    type = socketType == 0 ? SOCK_STREAM : SOCK_DGRAM;
    kind = static_cast<int>(socketType);
  } else {
    return false;
  }
  // Opened non-blocking, so that a connect or accept cannot stall the caller, and closed on exec,
  // so that child programs do not inherit it.
  int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return false;
  int one = 1;
  if (!raw) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (type == SOCK_STREAM) {
    // Set before connecting or listening, because TCP settles its window scaling during the
    // handshake.
    int size = 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  uint32_t value;
  SocketEntry* e = socketEntryNew(&value);
  if (e == nullptr) {
    // No entry owns the descriptor yet, so it has to be closed here.
    close(fd);
    return false;
  }
  e->socket = fd;
  e->socketType = kind;
  e->family = family;
  // Only streams have a handshake to wait for; the other kinds start out connected and writable.
  e->state = kind == 0 ? Unconnected : Connected | WritableFlag;
  e->connSema = static_cast<int32_t>(connSema);
  e->readSema = static_cast<int32_t>(readSema);
  e->writeSema = static_cast<int32_t>(writeSema);
  // Gives the empty peer address a family, which socketSend uses to choose the address length.
  e->peerAddress.ss_family = static_cast<sa_family_t>(family);
  // Set before the watchers start, so that they find their work on their first look.
  if (kind != 0) e->readWatcherOp = e->writeWatcherOp = OpData;
  if (!startWatchers(e, value)) return false;
  *handle = {thisNetSession(), kind, value};
  return true;
}

bool socketAccept(SocketHandle* handle, const SocketHandle* listener, vlInt connSema, vlInt readSema,
                  vlInt writeSema) {
  handle->session = 0;
  handle->entry = 0;
  SocketEntry* l = live(listener);
  if (l == nullptr) return false;
  lockSocket(l);
  AcceptedConnection* node = l->acceptedConnections;
  // Takes the head of the queue, a single connection per call.
  if (node != nullptr) l->acceptedConnections = node->next;
  // Once the queue is empty the listener goes back to waiting. This happens even when there was
  // nothing to take, so a call that answers false can still revive a stopped watcher.
  if (l->acceptedConnections == nullptr && l->socket >= 0) {
    // Accepting again, also after a failure that stopped the watcher.
    setState(l, WaitingForConnection);
    l->readWatcherOp = OpAcceptLoop;
    wakeWatcher(l->readWatcherEvent);
  }
  // Copied under the lock, for use after it is released.
  int32_t type = l->socketType;
  int family = l->family;
  unlockSocket(l);
  if (node == nullptr) return false;
  uint32_t value;
  SocketEntry* e = socketEntryNew(&value);
  if (e == nullptr) {
    // The connection has already left the queue, so without an entry it would have no owner and
    // must be closed here.
    hardClose(node->socket);
    free(node);
    return false;
  }
  e->socket = node->socket;
  e->socketType = type;
  e->family = family;
  e->state = Connected | WritableFlag;
  e->connSema = static_cast<int32_t>(connSema);
  e->readSema = static_cast<int32_t>(readSema);
  e->writeSema = static_cast<int32_t>(writeSema);
  memcpy(&e->peerAddress, &node->peerAddress, sizeof node->peerAddress);
  e->readWatcherOp = e->writeWatcherOp = OpData;
  // Frees the node alone; its socket now belongs to the new entry.
  free(node);
  if (!startWatchers(e, value)) return false;
  *handle = {thisNetSession(), type, value};
  return true;
}

// Stores the peer for every kind of socket, but only a stream really connects. For the others the
// stored address is where later sends go.
bool socketConnectToPort(const SocketHandle* handle, uint32_t address, vlInt port) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  sockaddr_in a = ipv4Address(address, port);
  lockSocket(e);
  storePeer(e, &a, sizeof a);
  unlockSocket(e);
  if (e->socketType != 0) return true;
  return connectTo(e, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool socketConnectTo(const SocketHandle* handle, const uint8_t* record, vlInt size) {
  SocketEntry* e = live(handle);
  sockaddr_storage a;
  socklen_t length;
  if (e == nullptr || !addressOfRecord(record, size, &a, &length)) return false;
  if (e->socketType != 0) {
    // A datagram socket's connect names the destination of its sends.
    lockSocket(e);
    storePeer(e, &a, length);
    unlockSocket(e);
    return true;
  }
  return connectTo(e, reinterpret_cast<sockaddr*>(&a), length);
}

// Port 0 leaves the choice to the system; the port chosen can then be read with the LocalPort
// query.
bool socketBindToPort(const SocketHandle* handle, uint32_t address, vlInt port) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  sockaddr_in a = ipv4Address(address, port);
  return bindTo(e, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool socketBindTo(const SocketHandle* handle, const uint8_t* record, vlInt size) {
  SocketEntry* e = live(handle);
  sockaddr_storage a;
  socklen_t length;
  if (e == nullptr || !addressOfRecord(record, size, &a, &length)) return false;
  return bindTo(e, reinterpret_cast<sockaddr*>(&a), length);
}

bool socketListenOnPort(const SocketHandle* handle, vlInt port) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  sockaddr_storage a = anyAddress(e->family, port);
  if (!bindTo(e, reinterpret_cast<sockaddr*>(&a), lengthOfFamily(e->family))) return false;
  // A datagram socket has nothing to accept: once bound it can receive, and it is marked so at
  // once.
  if (e->socketType != 0) {
    lockSocket(e);
    e->state = Connected | WritableFlag | BoundForUDP;
    unlockSocket(e);
    return true;
  }
  if (listen(socketOf(e), 1) != 0) return false;
  lockSocket(e);
  setState(e, WaitingForConnection);
  // Accepts one connection, which takes the listener's place in this same entry. The form with a
  // backlog queues connections for socketAccept instead.
  e->readWatcherOp = OpAcceptOne;
  wakeWatcher(e->readWatcherEvent);
  unlockSocket(e);
  return true;
}

bool socketListenOnPortBacklog(const SocketHandle* handle, vlInt port, vlInt backlog, uint32_t interfaceAddress) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  if (e->socketType != 0) return socketListenOnPort(handle, port);
  sockaddr_storage a = anyAddress(e->family, port);
  if (interfaceAddress != 0) {
    // An interface is given as an IPv4 address, which an IPv6 socket cannot be bound to here. Zero
    // keeps the any-address.
    if (e->family != AF_INET) return false;
    *reinterpret_cast<sockaddr_in*>(&a) = ipv4Address(interfaceAddress, port);
  }
  if (!bindTo(e, reinterpret_cast<sockaddr*>(&a), lengthOfFamily(e->family))) return false;
  return listenWith(e, backlog);
}

bool socketListenBacklog(const SocketHandle* handle, vlInt backlog) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  // Only marks the datagram socket as bound; the binding itself is a separate call.
  if (e->socketType == 1) {
    lockSocket(e);
    e->state = Connected | WritableFlag | BoundForUDP;
    unlockSocket(e);
    return true;
  }
  bool refused = e->socketType == 2 && backlog > 1;
  return listenWith(e, backlog) && !refused;
}

// Reads without waiting. True only means that the socket exists: the count can be 0 because
// nothing has arrived, the other end has closed or an error was recorded.
bool socketReceive(const SocketHandle* handle, char* buffer, vlInt count, vlInt* received) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  if (count <= 0) {
    *received = count < 0 ? count : 0;
    return true;
  }
  ssize_t result;
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  if (e->socketType != 0)
    result = recvfrom(socketOf(e), buffer, static_cast<size_t>(count), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                      &fromLength);
  else
    result = recv(socketOf(e), buffer, static_cast<size_t>(count), MSG_DONTWAIT);
  // Saved before the lock call can change errno.
  int error = errno;
  lockSocket(e);
  // The sender becomes the stored peer, so a following socketSend replies to it.
  if (e->socketType != 0 && result >= 0 && fromLength > 0) storePeer(e, &from, fromLength);
  *received = transferOutcome(e, result, error);
  // When the input is drained the flag is cleared and the watcher set to wait for more. While data
  // remains the flag stays, and the caller can read again at once.
  if (!socketReadable(e->socket)) {
    e->state &= ~ReadableFlag;
    e->readWatcherOp = OpData;
    wakeWatcher(e->readWatcherEvent);
  }
  unlockSocket(e);
  return true;
}

// Sends what the system will take now, which may be less than asked: if 3000 of 8000 bytes are
// taken, 3000 is answered and the rest is the caller's to send again.
bool socketSend(const SocketHandle* handle, const char* buffer, vlInt count, vlInt* sent) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  if (count <= 0) {
    *sent = 0;
    return true;
  }
  ssize_t result;
  if (e->socketType != 0)
    result = sendto(socketOf(e), buffer, static_cast<size_t>(count), SendFlags,
                    reinterpret_cast<const sockaddr*>(&e->peerAddress), lengthOfFamily(e->peerAddress.ss_family));
  else
    result = send(socketOf(e), buffer, static_cast<size_t>(count), SendFlags);
  int error = errno;
  lockSocket(e);
  *sent = transferOutcome(e, result, error);
  // With no room left, the write watcher is set to wait until the socket can be written again.
  if (!socketWritable(e->socket)) {
    e->state &= ~WritableFlag;
    e->writeWatcherOp = OpData;
    wakeWatcher(e->writeWatcherEvent);
  }
  unlockSocket(e);
  return true;
}

bool socketReceiveFrom(const SocketHandle* handle, char* buffer, vlInt count, vlInt* received, uint32_t* address,
                       vlInt* port) {
  SocketEntry* e = live(handle);
  if (e == nullptr || e->socketType == 0) return false;
  // Address and port are read as well as written: if no packet arrives, the preset peer stays
  // stored and the caller gets its own values back.
  sockaddr_in preset = ipv4Address(*address, *port);
  lockSocket(e);
  storePeer(e, &preset, sizeof preset);
  unlockSocket(e);
  if (!socketReceive(handle, buffer, count, received)) return false;
  lockSocket(e);
  if (e->peerAddress.ss_family == AF_INET) {
    auto* from = reinterpret_cast<const sockaddr_in*>(&e->peerAddress);
    *address = ntohl(from->sin_addr.s_addr);
    *port = ntohs(from->sin_port);
  } else {
    // An IPv6 sender does not fit in 32 bits, so its address is answered as 0 with the port still
    // correct.
    auto* from = reinterpret_cast<const sockaddr_in6*>(&e->peerAddress);
    *address = 0;
    *port = ntohs(from->sin6_port);
  }
  unlockSocket(e);
  return true;
}

// Sets the peer and then sends, so the address also stays the destination of later plain sends.
bool socketSendTo(const SocketHandle* handle, uint32_t address, vlInt port, const char* buffer, vlInt count,
                  vlInt* sent) {
  SocketEntry* e = live(handle);
  if (e == nullptr || e->socketType == 0) return false;
  return socketConnectToPort(handle, address, port) && socketSend(handle, buffer, count, sent);
}

// Closes the socket but keeps the entry, so state and error can still be queried through the
// handle until socketDestroy.
bool socketClose(const SocketHandle* handle) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  int fd = takeSocket(e);
  // A socket already taken out, as on a second close, counts as closed without error.
  int result = fd >= 0 ? close(fd) : 0;
  int error = errno;
  lockSocket(e);
  if (result != 0) e->error = winsockError(error);
  setState(e, Unconnected);
  e->state &= ~(ReadableFlag | WritableFlag);
  unlockSocket(e);
  signalSocketSemaphore(e->connSema);
  dropQueue(e);
  return true;
}

// Unlike socketClose this uses hardClose, clears the flags along with the connection number and
// signals no semaphore.
bool socketAbort(const SocketHandle* handle) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  hardClose(takeSocket(e));
  lockSocket(e);
  e->state = Unconnected;
  unlockSocket(e);
  return true;
}

bool socketDestroy(SocketHandle* handle) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  socketEntryDestroy(e, handle->entry);
  handle->entry = 0;
  return true;
}

bool socketQuery(const SocketHandle* handle, SocketQuery query, int64_t* answer) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  // State, error and descriptor are read together, so they belong to the same moment even while a
  // watcher is changing the entry.
  lockSocket(e);
  uint32_t state = e->state;
  int32_t error = e->error;
  int fd = e->socket;
  unlockSocket(e);
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
  switch (query) {
    case SocketQuery::Status: *answer = state & 0xFFFF; return true;
    case SocketQuery::Error: *answer = error; return true;
    // The mask keeps the connection number and bit 17, so the other flags cannot spoil the
    // comparison. The number must be exactly Connected; readable data alone is not enough.
    case SocketQuery::DataAvailable: *answer = (state & 0x2FFFF) == (ReadableFlag | Connected); return true;
    case SocketQuery::SendDone: *answer = (state & 0x1FFFF) == (WritableFlag | Connected); return true;
    case SocketQuery::LocalAddress:
    case SocketQuery::LocalPort: {
      // The answer has room for an IPv4 address only, so an IPv6 socket gives 0 here; its address
      // is read as a record.
      bool ok = getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.ss_family == AF_INET;
      *answer = !ok ? 0 : query == SocketQuery::LocalPort ? ntohs(v4->sin_port) : ntohl(v4->sin_addr.s_addr);
      return true;
    }
    case SocketQuery::RemoteAddress:
    case SocketQuery::RemotePort: {
      bool ok;
      // Datagram and raw sockets are not connected in the system, so getpeername would fail for
      // them; their stored peer is used.
      if (e->socketType != 0) {
        lockSocket(e);
        a = e->peerAddress;
        unlockSocket(e);
        ok = a.ss_family == AF_INET;
      } else {
        ok = getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.ss_family == AF_INET;
      }
      *answer = !ok ? 0 : query == SocketQuery::RemotePort ? ntohs(v4->sin_port) : ntohl(v4->sin_addr.s_addr);
      return true;
    }
    case SocketQuery::LocalAddressSize:
      *answer = getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? length + RecordHeaderBytes : 0;
      return true;
    case SocketQuery::RemoteAddressSize:
      lockSocket(e);
      if (e->socketType == 0) {
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || length > sizeof(sockaddr_in6)) {
          *answer = -1;
        } else {
          // Kept so that socketRemoteAddressResult can hand it out; for a stream this query
          // therefore comes before that call.
          storePeer(e, &a, length);
          *answer = length + RecordHeaderBytes;
        }
      } else {
        *answer = e->peerAddressLength == 0 ? -1 : e->peerAddressLength + RecordHeaderBytes;
      }
      unlockSocket(e);
      return true;
  }
  return false;
}

// The record must have exactly the size answered by the LocalAddressSize query; another size gives
// false.
bool socketLocalAddressResult(const SocketHandle* handle, uint8_t* record, vlInt size) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  return getsockname(socketOf(e), reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
         fillAddressRecord(record, size, reinterpret_cast<sockaddr*>(&a), length);
}

// Reads the stored peer, not the system's. A second call answers false until a size query on a
// stream, or new traffic or a new destination on another socket, stores an address again.
bool socketRemoteAddressResult(const SocketHandle* handle, uint8_t* record, vlInt size) {
  SocketEntry* e = live(handle);
  if (e == nullptr) return false;
  lockSocket(e);
  bool filled = e->peerAddressLength != 0 &&
                fillAddressRecord(record, size, reinterpret_cast<sockaddr*>(&e->peerAddress), e->peerAddressLength);
  // The held remote address is handed out once.
  if (filled) e->peerAddressLength = 0;
  unlockSocket(e);
  return filled;
}

bool addressRecordPort(const uint8_t* record, vlInt size, vlInt* port) {
  sockaddr_storage a;
  socklen_t length;
  if (!addressOfRecord(record, size, &a, &length)) return false;
  uint16_t networkPort;
  // The port follows the two family bytes in IPv4 and IPv6 addresses alike, so one offset serves
  // both.
  memcpy(&networkPort, record + RecordHeaderBytes + 2, sizeof networkPort);
  *port = ntohs(networkPort);
  return true;
}

bool addressRecordSetPort(uint8_t* record, vlInt size, vlInt port) {
  sockaddr_storage a;
  socklen_t length;
  if (!addressOfRecord(record, size, &a, &length)) return false;
  // Stored in network byte order: port 443 becomes the bytes 0x01 0xBB. The rest of the record is
  // left as it was.
  uint16_t networkPort = htons(static_cast<uint16_t>(port));
  memcpy(record + RecordHeaderBytes + 2, &networkPort, sizeof networkPort);
  return true;
}

bool socketSetOption(const SocketHandle* handle, const char* name, vlInt nameSize, const char* value,
                     vlInt valueSize) {
  SocketEntry* e = live(handle);
  const Option* o = optionNamed(name, nameSize);
  if (e == nullptr || o == nullptr || valueSize < 0 || valueSize > 255) return false;
  if (o->kind == 100) {
    ip_mreq request{};
    // Membership values are raw address bytes, not decimal text. Four bytes name the group and
    // leave the interface zero, for the system to choose; eight give group and interface.
    if (valueSize == 4) memcpy(&request.imr_multiaddr, value, 4);
    else if (valueSize == 8) memcpy(&request, value, 8);
    else return false;
    return setsockopt(socketOf(e), o->level, o->option, &request, sizeof request) == 0;
  }
  int32_t number = decimalValue(value, valueSize);
  // The level is tested as well, because option numbers are unique only within their level. As an
  // example, 655361 is 0xA0001: on flag 1, time 10 seconds.
  if (o->option == SO_LINGER && o->level == SOL_SOCKET) {
    // The image's linger value: the on flag in the low 16 bits, the time above.
    linger l{number & 0xFFFF, (number >> 16) & 0xFFFF};
    return setsockopt(socketOf(e), o->level, o->option, &l, sizeof l) == 0;
  }
  int integer = number;
  return setsockopt(socketOf(e), o->level, o->option, &integer, sizeof integer) == 0;
}

bool socketGetOption(const SocketHandle* handle, const char* name, vlInt nameSize, int32_t* value) {
  SocketEntry* e = live(handle);
  const Option* o = optionNamed(name, nameSize);
  if (e == nullptr || o == nullptr || o->kind != 1) return false;
  // Packs the pair in the form socketSetOption accepts, so on with 10 seconds reads back as
  // 655361.
  if (o->option == SO_LINGER && o->level == SOL_SOCKET) {
    linger l{};
    socklen_t length = sizeof l;
    if (getsockopt(socketOf(e), o->level, o->option, &l, &length) != 0 || length != sizeof l) return false;
    *value = (l.l_onoff != 0 ? 1 : 0) | ((l.l_linger & 0xFFFF) << 16);
    return true;
  }
  int integer = 0;
  socklen_t length = sizeof integer;
  // The system may adjust what was set: Linux, for one, reports a buffer size as double the value
  // asked for.
  if (getsockopt(socketOf(e), o->level, o->option, &integer, &length) != 0 || length != sizeof integer) return false;
  *value = integer;
  return true;
}
