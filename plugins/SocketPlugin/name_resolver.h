// The name resolver: IPv4 name and address lookups on a thread of their own
// that report through the resolver semaphore, and the address-family
// lookups (getaddrinfo, getnameinfo) made at once, their results read one
// item at a time. An aborted lookup is not stopped: its thread runs to its
// end and its result, of an earlier generation, is discarded.
#pragma once

#include <cstdint>
#include <string>

#include "vm/vltypes.h"

// 0 without a network session, 2 while a lookup runs, 3 after an error, else 1.
vlInt resolverStatus();
void resolverStartNameLookup(const char* name, vlInt length);
void resolverStartAddressLookup(uint32_t address);
uint32_t resolverNameLookupResult();
std::string resolverAddressLookupResult();
vlInt resolverError();
void resolverAbort();

// The first IPv4 address of this host (0 when there is none).
uint32_t resolverLocalAddress();
bool resolverHostName(std::string* name);

bool resolverGetAddressInfo(const char* host, vlInt hostSize, const char* service, vlInt serviceSize, vlInt flags,
                            vlInt family, vlInt type, vlInt protocol);
vlInt resolverAddressInfoSize();
bool resolverAddressInfoResult(uint8_t* record, vlInt size);
// Family, type or protocol code of the current result; false when none.
bool resolverAddressInfoFamily(vlInt* code);
bool resolverAddressInfoType(vlInt* code);
bool resolverAddressInfoProtocol(vlInt* code);
bool resolverAddressInfoNext();

bool resolverGetNameInfo(const uint8_t* record, vlInt size, vlInt flags);
// The host or service name of the last name information; false when none.
bool resolverNameInfoHost(std::string* name);
bool resolverNameInfoService(std::string* name);
