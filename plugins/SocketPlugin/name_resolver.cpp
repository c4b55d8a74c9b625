// The resolver's state and its lookup threads. The lookup state is shared
// with the threads under one mutex; each lookup carries the generation it
// was started in and its result counts only while that generation is
// current, so an abort needs nothing of the running thread.
#include "plugins/SocketPlugin/name_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/host/external_semaphores.h"
#include "plugins/SocketPlugin/socket_operations.h"
#include "plugins/SocketPlugin/socket_records.h"

namespace {

// Longer names are cut to this many bytes before the lookup.
constexpr size_t MaxName = 256;
constexpr size_t LookupStackBytes = 128 * 1024;

// Guards the five variables below it. The address and name information further down is not touched
// by the lookup threads and is used without the lock.
pthread_mutex_t lookupLock = PTHREAD_MUTEX_INITIALIZER;
uint32_t generation;
bool busy;
// Holds the requested name while a lookup by name runs, and the canonical name once it has
// succeeded.
std::string lastName;
uint32_t lastAddr;
int32_t lastError;

// addrInfo is the head of the list and owns it; addrList is the current item within it. The head
// is kept apart because freeaddrinfo needs it after the reader has moved on.
addrinfo* addrInfo;
addrinfo* addrList;
bool nameInfoValid;
std::string hostNameInfo, servNameInfo;

// One request, allocated by the function that starts it and deleted by its thread. Only one of
// name and address is used, as byName tells; the address is in host byte order.
struct Lookup {
  uint32_t generation;
  bool byName;
  std::string name;
  uint32_t address;
};

// The Winsock number of a lookup failure.
int32_t lookupError(int code) {
  switch (code) {
    case EAI_AGAIN: return 11002;
    case EAI_NODATA: return 11004;
    case EAI_NONAME: return 11001;
    default: return 11003;
  }
}

// Body of a lookup thread. The slow system call runs without the lock, on the thread's own copy of
// the request, and the lock is taken only to publish the outcome.
void* lookUp(void* raw) {
  auto* lookup = static_cast<Lookup*>(raw);
  std::string name;
  uint32_t address = 0;
  int32_t error = 0;
  if (lookup->byName) {
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast of the result to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int code = getaddrinfo(lookup->name.c_str(), nullptr, &hints, &found);
    if (code == 0 && found != nullptr) {
      // The canonical name replaces the one asked for, so an alias comes back as the name it
      // stands for.
      name = found->ai_canonname != nullptr ? found->ai_canonname : lookup->name;
      address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    } else {
      error = lookupError(code);
    }
    if (found != nullptr) freeaddrinfo(found);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(lookup->address);
    char host[NI_MAXHOST];
    // NI_NAMEREQD turns an address without a name into an error; otherwise its digits would come
    // back as if they were a name.
    int code = getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (code == 0) {
      name = host;
      address = lookup->address;
    } else {
      error = lookupError(code);
    }
  }
  pthread_mutex_lock(&lookupLock);
  // A lookup started in generation 4 and then aborted finds generation 5 here, so it publishes
  // nothing and signals nobody, even if a newer lookup has made busy true again.
  bool current = lookup->generation == generation && busy;
  if (current) {
    // A failure leaves the previous address in place and changes only the error.
    if (error == 0) {
      lastName = name;
      lastAddr = address;
    }
    lastError = error;
    busy = false;
  }
  pthread_mutex_unlock(&lookupLock);
  if (current) synchronizedSignalSemaphoreWithIndex(resolverSemaphoreIndex());
  delete lookup;
  return nullptr;
}

// Under the lock: starts the thread of a lookup; busy until it reports.
void startLookup(Lookup* lookup) {
  // Stamps the request with the current generation; the 0 its creators pass is only a placeholder.
  lookup->generation = generation;
  busy = true;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, LookupStackBytes);
  // Nobody joins the thread, so it is detached and its resources are released when it ends.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Without a thread nobody else would free the request. With one, the request belongs to the
  // thread and must not be touched here again.
  if (pthread_create(&thread, &attributes, lookUp, lookup) != 0) {
    busy = false;
    delete lookup;
  }
  pthread_attr_destroy(&attributes);
}

void freeAddressInfo() {
  if (addrInfo != nullptr) freeaddrinfo(addrInfo);
  addrInfo = addrList = nullptr;
}

}  // namespace

// The tests go in order of weight: a missing session hides everything else, and a running lookup
// hides the error of an earlier one.
vlInt resolverStatus() {
  pthread_mutex_lock(&lookupLock);
  vlInt status = thisNetSession() == 0 ? 0 : busy ? 2 : lastError != 0 ? 3 : 1;
  pthread_mutex_unlock(&lookupLock);
  return status;
}

void resolverStartNameLookup(const char* name, vlInt length) {
  // Clamps the count before the bytes are read: -1 becomes 0 and 300 becomes 256.
  size_t size = length < 0 ? 0 : static_cast<size_t>(length) > MaxName ? MaxName : static_cast<size_t>(length);
  std::string wanted(name, size);
  // A name with a NUL in it names nothing the system can look up.
  wanted = wanted.substr(0, strnlen(wanted.c_str(), size));
  pthread_mutex_lock(&lookupLock);
  // Only one lookup is current at a time; a request made meanwhile is dropped and leaves the
  // running one alone.
  if (busy) {
    pthread_mutex_unlock(&lookupLock);
    return;
  }
  if (lastError == 0 && !lastName.empty() && lastName == wanted) {
    pthread_mutex_unlock(&lookupLock);
    // No thread will report in this case, so the signal is sent here for the caller that waits on
    // it.
    synchronizedSignalSemaphoreWithIndex(resolverSemaphoreIndex());
    return;
  }
  lastName = wanted;
  lastError = 0;
  startLookup(new Lookup{0, true, wanted, 0});
  pthread_mutex_unlock(&lookupLock);
}

void resolverStartAddressLookup(uint32_t address) {
  pthread_mutex_lock(&lookupLock);
  if (!busy) startLookup(new Lookup{0, false, std::string(), address});
  pthread_mutex_unlock(&lookupLock);
}

uint32_t resolverNameLookupResult() {
  pthread_mutex_lock(&lookupLock);
  uint32_t address = lastAddr;
  pthread_mutex_unlock(&lookupLock);
  return address;
}

// Copies the string under the lock, since a finishing thread may be assigning to it.
std::string resolverAddressLookupResult() {
  pthread_mutex_lock(&lookupLock);
  std::string name = lastName;
  pthread_mutex_unlock(&lookupLock);
  return name;
}

vlInt resolverError() {
  pthread_mutex_lock(&lookupLock);
  vlInt error = lastError;
  pthread_mutex_unlock(&lookupLock);
  return error;
}

// Raising the generation orphans the running thread. The name is cleared because the start had
// already stored the requested one with no error; left there, a repeated request would match it
// and be answered with the address of an earlier lookup.
void resolverAbort() {
  pthread_mutex_lock(&lookupLock);
  if (busy) {
    generation++;
    busy = false;
    lastName.clear();
  }
  pthread_mutex_unlock(&lookupLock);
}

// Looks up the host's own name on the calling thread, so the caller waits for it. The lock is held
// only around the error, not during the system call.
uint32_t resolverLocalAddress() {
  std::string host;
  pthread_mutex_lock(&lookupLock);
  lastError = 0;
  pthread_mutex_unlock(&lookupLock);
  if (!resolverHostName(&host)) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  uint32_t address = 0;
  if (code == 0 && found != nullptr) {
    address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  } else {
    pthread_mutex_lock(&lookupLock);
    lastError = lookupError(code);
    pthread_mutex_unlock(&lookupLock);
  }
  if (found != nullptr) freeaddrinfo(found);
  return address;
}

bool resolverHostName(std::string* name) {
  // The buffer is zeroed and its last byte is kept from gethostname, so the text is terminated
  // even when a long name is cut.
  char host[257] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  *name = host;
  return true;
}

bool resolverGetAddressInfo(const char* host, vlInt hostSize, const char* service, vlInt serviceSize, vlInt flags,
                            vlInt family, vlInt type, vlInt protocol) {
  // The old list goes first, so a request refused below also leaves no earlier results to read.
  freeAddressInfo();
  if (thisNetSession() == 0 || hostSize < 0 || hostSize > 256 || serviceSize < 0 || serviceSize > 256 || family < 0 ||
      family > 3 || family == 1 || type < 0 || type > 2 || protocol < 0 || protocol > 2)
    return false;
  std::string hostName(host, static_cast<size_t>(hostSize));
  std::string serviceName(service, static_cast<size_t>(serviceSize));
  // The system call sees C strings; a NUL inside would silently shorten the name to a different
  // one.
  if (hostName.find('\0') != std::string::npos || serviceName.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  if ((flags & 1) != 0) hints.ai_flags |= AI_NUMERICHOST;
  if ((flags & 2) != 0) hints.ai_flags |= AI_PASSIVE;
  hints.ai_family = family == 2 ? AF_INET : family == 3 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = type == 1 ? SOCK_STREAM : type == 2 ? SOCK_DGRAM : 0;
  hints.ai_protocol = protocol == 1 ? IPPROTO_TCP : protocol == 2 ? IPPROTO_UDP : 0;
  // An empty text is passed as null, which getaddrinfo takes as not given.
  int code = getaddrinfo(hostName.empty() ? nullptr : hostName.c_str(),
                         serviceName.empty() ? nullptr : serviceName.c_str(), &hints, &addrInfo);
  // A failed lookup still signals and answers true; the caller learns of it from the size, which
  // is -1 for an empty list.
  if (code != 0) {
    fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(code));
    addrInfo = nullptr;
  }
  addrList = addrInfo;
  signalSemaphoreWithIndex(resolverSemaphoreIndex());
  return true;
}

vlInt resolverAddressInfoSize() {
  return addrList == nullptr ? -1 : static_cast<vlInt>(addrList->ai_addrlen) + RecordHeaderBytes;
}

bool resolverAddressInfoResult(uint8_t* record, vlInt size) {
  // A larger record is accepted, but only the exact size is handed on, because fillAddressRecord
  // insists on it.
  return addrList != nullptr && size >= static_cast<vlInt>(addrList->ai_addrlen) + RecordHeaderBytes &&
         fillAddressRecord(record, static_cast<vlInt>(addrList->ai_addrlen) + RecordHeaderBytes, addrList->ai_addr,
                           addrList->ai_addrlen);
}

// Gives back the codes resolverGetAddressInfo takes, 2 for IPv4 and 3 for IPv6, with 0 for other
// families.
bool resolverAddressInfoFamily(vlInt* code) {
  if (addrList == nullptr) return false;
  *code = addrList->ai_family == AF_INET ? 2 : addrList->ai_family == AF_INET6 ? 3 : 0;
  return true;
}

bool resolverAddressInfoType(vlInt* code) {
  if (addrList == nullptr) return false;
  *code = addrList->ai_socktype == SOCK_STREAM ? 1 : addrList->ai_socktype == SOCK_DGRAM ? 2 : 0;
  return true;
}

bool resolverAddressInfoProtocol(vlInt* code) {
  if (addrList == nullptr) return false;
  *code = addrList->ai_protocol == IPPROTO_TCP ? 1 : addrList->ai_protocol == IPPROTO_UDP ? 2 : 0;
  return true;
}

// Past the last item the current one becomes null, so the readers answer that there is none until
// a new request is made.
bool resolverAddressInfoNext() {
  if (addrList == nullptr) return false;
  addrList = addrList->ai_next;
  return addrList != nullptr;
}

bool resolverGetNameInfo(const uint8_t* record, vlInt size, vlInt flags) {
  // Cleared before the checks, so that after a failure the names of an earlier call cannot be read
  // as the result of this one.
  nameInfoValid = false;
  sockaddr_storage a;
  socklen_t length;
  if (!addressOfRecord(record, size, &a, &length)) return false;
  char host[257], service[257];
  // Bit 0 of the flags asks for digits instead of names, for the host and the service alike.
  int niFlags = (flags & 1) != 0 ? NI_NOFQDN | NI_NUMERICHOST | NI_NUMERICSERV : NI_NOFQDN;
  int code = getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, service, sizeof service, niFlags);
  if (code != 0) {
    fprintf(stderr, "getnameinfo: %s\n", gai_strerror(code));
    pthread_mutex_lock(&lookupLock);
    lastError = lookupError(code);
    pthread_mutex_unlock(&lookupLock);
    return false;
  }
  hostNameInfo = host;
  servNameInfo = service;
  nameInfoValid = true;
  signalSemaphoreWithIndex(resolverSemaphoreIndex());
  return true;
}

bool resolverNameInfoHost(std::string* name) {
  if (nameInfoValid) *name = hostNameInfo;
  return nameInfoValid;
}

bool resolverNameInfoService(std::string* name) {
  if (nameInfoValid) *name = servNameInfo;
  return nameInfoValid;
}
