// The socket operations the primitives call on the VM thread. Each either
// completes at once or posts work to a watcher and returns; none waits for
// the network. They answer false for a handle that names no live socket of
// this session, a bad address record or a refusal of the system; the
// primitive then fails.
#pragma once

#include <cstdint>

#include "plugins/SocketPlugin/socket_records.h"
#include "vm/vltypes.h"

// A socket address record: session, address length n, then n bytes of a
// socket address whose first 16 bits are the family (2 IPv4, 23 IPv6) and
// the next 16 the port in network order.
constexpr vlInt RecordHeaderBytes = 8;
constexpr uint16_t RecordFamilyIPv4 = 2;
constexpr uint16_t RecordFamilyIPv6 = 23;

// Fills a record of exactly length + 8 bytes from a native address.
bool fillAddressRecord(uint8_t* record, vlInt recordSize, const sockaddr* address, socklen_t length);
// The native address a valid record of this session carries.
bool addressOfRecord(const uint8_t* record, vlInt recordSize, sockaddr_storage* address, socklen_t* length);

bool socketCreate(SocketHandle* handle, vlInt netType, vlInt socketType, bool raw, vlInt connSema, vlInt readSema,
                  vlInt writeSema);
bool socketAccept(SocketHandle* handle, const SocketHandle* listener, vlInt connSema, vlInt readSema,
                  vlInt writeSema);

bool socketConnectToPort(const SocketHandle* handle, uint32_t address, vlInt port);
bool socketConnectTo(const SocketHandle* handle, const uint8_t* record, vlInt size);
bool socketBindToPort(const SocketHandle* handle, uint32_t address, vlInt port);
bool socketBindTo(const SocketHandle* handle, const uint8_t* record, vlInt size);
bool socketListenOnPort(const SocketHandle* handle, vlInt port);
bool socketListenOnPortBacklog(const SocketHandle* handle, vlInt port, vlInt backlog, uint32_t interfaceAddress);
bool socketListenBacklog(const SocketHandle* handle, vlInt backlog);

bool socketReceive(const SocketHandle* handle, char* buffer, vlInt count, vlInt* received);
bool socketSend(const SocketHandle* handle, const char* buffer, vlInt count, vlInt* sent);
bool socketReceiveFrom(const SocketHandle* handle, char* buffer, vlInt count, vlInt* received, uint32_t* address,
                       vlInt* port);
bool socketSendTo(const SocketHandle* handle, uint32_t address, vlInt port, const char* buffer, vlInt count,
                  vlInt* sent);

bool socketClose(const SocketHandle* handle);
bool socketAbort(const SocketHandle* handle);
bool socketDestroy(SocketHandle* handle);

enum class SocketQuery { Status, Error, DataAvailable, SendDone, LocalAddress, LocalPort, RemoteAddress, RemotePort,
                         LocalAddressSize, RemoteAddressSize };
bool socketQuery(const SocketHandle* handle, SocketQuery query, int64_t* answer);
bool socketLocalAddressResult(const SocketHandle* handle, uint8_t* record, vlInt size);
bool socketRemoteAddressResult(const SocketHandle* handle, uint8_t* record, vlInt size);
bool addressRecordPort(const uint8_t* record, vlInt size, vlInt* port);
bool addressRecordSetPort(uint8_t* record, vlInt size, vlInt port);

bool socketSetOption(const SocketHandle* handle, const char* name, vlInt nameSize, const char* value,
                     vlInt valueSize);
bool socketGetOption(const SocketHandle* handle, const char* name, vlInt nameSize, int32_t* value);
