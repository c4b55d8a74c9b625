// SocketPlugin's primitives: they check the forms of their arguments, ask
// the security hooks, call the socket back end and build the answers. A
// handle is a 12-byte ByteArray; whether it names a live socket is the back
// end's check (socket_records.h).
#include "plugins/SocketPlugin/socket_plugin.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/plugin_objects.h"
#include "plugins/SocketPlugin/name_resolver.h"
#include "plugins/SocketPlugin/socket_operations.h"
#include "plugins/SocketPlugin/socket_records.h"

namespace {

// Lets a function of whatever signature sit in the export table, whose entries hold a plain void
// pointer; the type is lost there, so a caller must cast back to the right signature before
// calling.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// Follows the interpreterProxy pointer that SocketPlugin_setInterpreter stores, so nothing here
// that talks to the VM may run before that call.
VirtualMachine& vm() { return *interpreterProxy; }

// Taken from the struct, so a change to SocketHandle's layout also changes the ByteArray size that
// handleOf accepts and newHandleObject allocates.
constexpr vlInt HandleBytes = sizeof(SocketHandle);
constexpr vlInt PrimErrNoMemory = 9;

using AccessHook = vlInt (*)(void);
using TypeHook = vlInt (*)(vlInt, vlInt);
// Entry points bound from SecurityPlugin. A null member means that no such function was found or
// that the plugin has gone, and it is read as permission. The two arguments of a TypeHook depend
// on the question: address and port to connect, handle pointer and port to listen, net type and
// socket type to create.
struct Hooks {
  AccessHook hasSocketAccess, disableSocketAccess;
  TypeHook canConnectToPort, canListenOnPort, canCreateSocketOfType;
};
// Has static storage, so its members are null until SocketPlugin_initialiseModule fills them, and
// null again once SecurityPlugin is unloaded.
Hooks hooks;

// Set when the image switches socket access off, or when SecurityPlugin goes
// with access off; never cleared in a run. From then on every socket is
// refused whatever is unloaded or bound afresh, as file access stays off.
bool socketAccessSwitchedOff = false;

// H must be the exact function pointer type of the named hook, because the cast from the looked-up
// address checks nothing.
template <typename H>
H bindHook(const char* name) {
  return reinterpret_cast<H>(vm().ioLoadFunctionFrom(name, "SecurityPlugin"));
}

// The switched-off flag is tested first, so once it is set the answer is false even where the hook
// is null, which would otherwise mean yes. With the flag clear, a bound hook decides by answering
// nonzero.
bool allows(TypeHook hook, vlInt a, vlInt b) {
  return !socketAccessSwitchedOff && (hook == nullptr || hook(a, b) != 0);
}

// An argument of a primitive that takes count of them; nil, after failing,
// when it was called with another number.
vlInt argument(vlInt index, vlInt count) {
  // A wrong count fails here and hands back nil. The converters then meet nil, which is not an
  // integer, a byte object or a handle, so they fail as well and a primitive can fetch its
  // arguments in a row and test for failure once.
  if (vm().methodArgumentCount() != count) {
    vm().primitiveFail();
    return vm().nilObject();
  }
  // The last argument is on top of the stack, so positions run backwards: with count 4, index 0
  // reads stackValue(3) and index 3 reads stackValue(0). The receiver lies below them at
  // stackValue(4) and cannot be reached through this function.
  return vm().stackValue(count - 1 - index);
}

// Takes the arguments and the receiver off and pushes the result, hence count + 1. After a failure
// the stack is left as it was, because the image's fallback code needs the arguments; this also
// means that a zero result from a failed allocation is not pushed.
void answer(vlInt count, vlInt result) {
  if (!vm().failed()) vm().popthenPush(count + 1, result);
}

// Pops the arguments alone, which leaves the receiver on top as the primitive's answer. Popping is
// tied to the actual argument count, so a mismatch cannot unbalance the stack.
void answerReceiver(vlInt count) {
  if (!vm().failed() && vm().methodArgumentCount() == count) vm().pop(count);
}

// Only marks the primitive as failed and returns, so callers must leave by themselves, usually
// with return fail(). Calling it a second time on the same path does no harm.
void fail() { vm().primitiveFail(); }

vlInt boolean(bool value) { return value ? vm().trueObject() : vm().falseObject(); }

// A plain byte object (a CompiledMethod answers isBytes too, but has no
// indexable bytes to hand out).
bool isPlainBytes(vlInt oop) {
  // The immediate test has to come first: a tagged value such as a SmallInteger is not a pointer,
  // and the later questions look into the object.
  return !vm().isImmediate(oop) && vm().isBytes(oop) && vm().firstIndexableField(oop) != nullptr;
}

// The word counterpart of isPlainBytes, with the same order of tests; bufferRange counts such an
// object in elements of four bytes.
bool isPlainWords(vlInt oop) {
  return !vm().isImmediate(oop) && vm().isWords(oop) && vm().firstIndexableField(oop) != nullptr;
}

// The bytes of a byte object and their count; null after failing.
char* bytesOf(vlInt oop, vlInt* size) {
  // The size is left unset on this path, so callers start it at 0 and look at the pointer before
  // they use it.
  if (!isPlainBytes(oop)) {
    fail();
    return nullptr;
  }
  *size = vm().byteSizeOf(oop);
  // Points straight into the object's memory. An allocation may move the object, so the pointer
  // must be used up, or fetched again, before anything new is instantiated.
  return static_cast<char*>(vm().firstIndexableField(oop));
}

// Checks form alone: a byte object of exactly HandleBytes. The result points into the image's own
// ByteArray, so it goes stale with an allocation just as the pointer from bytesOf does.
SocketHandle* handleOf(vlInt oop) {
  if (!isPlainBytes(oop) || vm().byteSizeOf(oop) != HandleBytes) {
    fail();
    return nullptr;
  }
  return static_cast<SocketHandle*>(vm().firstIndexableField(oop));
}

// A 4-byte address, first byte most significant.
uint32_t addressOf(vlInt oop) {
  if (!isPlainBytes(oop) || vm().byteSizeOf(oop) != 4) {
    fail();
    return 0;
  }
  auto* b = static_cast<const uint8_t*>(vm().firstIndexableField(oop));
  // The bytes 127, 0, 0, 1 become 0x7F000001. The casts come before the shifts because a byte of
  // 128 or more, promoted to a signed int, would run into the sign bit when shifted by 24.
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// As with addressOf, the 0 after a failure looks like a valid value; only the failure flag tells
// them apart.
vlInt integerOf(vlInt oop) {
  if (!vm().isIntegerObject(oop)) {
    fail();
    return 0;
  }
  return vm().integerValueOf(oop);
}

// Reports lack of memory with its own error code, so the image can tell it from a bad argument. A
// caller that sees 0 just returns, since the failure is already recorded.
vlInt newBytes(vlInt cls, vlInt size) {
  vlInt bytes = vm().instantiateClassindexableSize(cls, size);
  if (bytes == 0) vm().primitiveFailFor(PrimErrNoMemory);
  return bytes;
}

// The inverse of addressOf: 0x7F000001 gives the bytes 127, 0, 0, 1. The address 0 is a normal
// input and gives four zero bytes; the 0 result stands only for a failed allocation.
vlInt newAddress(uint32_t address) {
  vlInt bytes = newBytes(vm().classByteArray(), 4);
  if (bytes == 0) return 0;
  auto* b = static_cast<uint8_t*>(vm().firstIndexableField(bytes));
  b[0] = uint8_t(address >> 24), b[1] = uint8_t(address >> 16), b[2] = uint8_t(address >> 8), b[3] = uint8_t(address);
  return bytes;
}

// The text is copied with its length and no terminating zero is added. The target pointer is
// fetched after the allocation, when the new string has its place.
vlInt newString(const std::string& text) {
  vlInt string = newBytes(vm().classString(), static_cast<vlInt>(text.size()));
  if (string != 0) memcpy(vm().firstIndexableField(string), text.data(), text.size());
  return string;
}

// The bounds are those of a 31-bit SmallInteger, -2^30 to 2^30 - 1. So 0x3FFFFFFF is still tagged
// directly, while 0x40000000 goes through signed32BitIntegerFor, which can build a large integer
// object and may therefore allocate.
vlInt newInteger(int64_t value) {
  return value >= -0x40000000 && value <= 0x3FFFFFFF ? vm().integerObjectOf(static_cast<vlInt>(value))
                                                     : vm().signed32BitIntegerFor(static_cast<vlInt>(value));
}


// A data buffer's range: the bytes from element start (1-based) for count
// elements of a byte or word object; null after failing.
char* bufferRange(vlInt buffer, vlInt start, vlInt count, vlInt* bytes, vlInt* elementSize) {
  if (vm().failed()) return nullptr;
  bool words = isPlainWords(buffer);
  if (!words && !isPlainBytes(buffer)) {
    fail();
    return nullptr;
  }
  *elementSize = words ? 4 : 1;
  // Counts whole elements: a word object of 40 bytes has 10 elements, a byte object of the same
  // size has 40.
  vlInt elements = vm().byteSizeOf(buffer) / *elementSize;
  // Written as a subtraction because start + count could overflow. With 10 elements and count 7,
  // start 4 passes since 3 is not above 3, and start 5 fails since 4 is. A count of 0 is accepted
  // up to one place past the end, so an empty transfer after the last element is legal.
  if (start < 1 || count < 0 || start - 1 > elements - count) {
    fail();
    return nullptr;
  }
  *bytes = count * *elementSize;
  // For a word object with start 4 the offset is 3 * 4 = 12 bytes. The multiplication cannot
  // overflow, as the range test has already kept it within the object's byte size.
  return static_cast<char*>(vm().firstIndexableField(buffer)) + (start - 1) * *elementSize;
}

vlInt newHandleObject() { return newBytes(vm().classByteArray(), HandleBytes); }

// Shared body of the three create primitives. In the five-argument form one semaphore index serves
// connection, reading and writing alike; the seven-argument form gives each its own.
void create(vlInt count, bool raw, bool threeSemaphores) {
  vlInt netType = integerOf(argument(0, count));
  vlInt type = integerOf(argument(1, count));
  // The third and fourth arguments must be integers, but their values are used nowhere; the calls
  // are here for the type check.
  integerOf(argument(2, count));
  integerOf(argument(3, count));
  vlInt sema = integerOf(argument(4, count));
  vlInt readSema = threeSemaphores ? integerOf(argument(5, count)) : sema;
  vlInt writeSema = threeSemaphores ? integerOf(argument(6, count)) : sema;
  if (vm().failed()) return;
  // Asked before anything is allocated or opened, so a refusal leaves nothing to undo.
  if (!allows(hooks.canCreateSocketOfType, netType, type)) return fail();
  // The handle object comes before the socket, so running out of memory cannot leave an open
  // socket that no handle names. If socketCreate fails, the object is simply never answered and
  // becomes garbage.
  vlInt handle = newHandleObject();
  if (handle == 0) return;
  if (!socketCreate(static_cast<SocketHandle*>(vm().firstIndexableField(handle)), netType, type, raw, sema, readSema,
                    writeSema))
    return fail();
  answer(count, handle);
}

// Shared body of the two accept primitives, with four arguments or six. As in create, a single
// semaphore index stands for all three when the separate ones are not given.
void acceptFrom(vlInt count, bool threeSemaphores) {
  SocketHandle* listener = handleOf(argument(0, count));
  integerOf(argument(1, count));
  integerOf(argument(2, count));
  vlInt sema = integerOf(argument(3, count));
  vlInt readSema = threeSemaphores ? integerOf(argument(4, count)) : sema;
  vlInt writeSema = threeSemaphores ? integerOf(argument(5, count)) : sema;
  if (vm().failed()) return;
  // Allocated before the back end accepts, so a lack of memory cannot take a connection that would
  // then have no handle.
  vlInt handle = newHandleObject();
  if (handle == 0) return;
  // The allocation may have moved the listener's handle.
  listener = static_cast<SocketHandle*>(vm().firstIndexableField(argument(0, count)));
  // Both pointers are fetched after the allocation, and nothing is allocated between here and the
  // answer, so they stay good through the call.
  if (!socketAccept(static_cast<SocketHandle*>(vm().firstIndexableField(handle)), listener, sema, readSema, writeSema))
    return fail();
  answer(count, handle);
}

// A primitive whose one argument is a handle and whose work answers a bool.
template <bool (*Operation)(const SocketHandle*)>
void onHandle() {
  // A null handle means that handleOf has already failed the primitive, so the next line only has
  // to return.
  SocketHandle* handle = handleOf(argument(0, 1));
  if (handle == nullptr) return;
  if (!Operation(handle)) return fail();
  answerReceiver(1);
}

// Asks the back end one question and shapes its 64-bit answer: a Boolean if asBoolean is set,
// otherwise a 4-byte address if asAddress is set, otherwise an integer. With both flags set the
// Boolean form wins.
void query(SocketQuery which, bool asBoolean, bool asAddress) {
  SocketHandle* handle = handleOf(argument(0, 1));
  int64_t value = 0;
  if (handle == nullptr) return;
  if (!socketQuery(handle, which, &value)) return fail();
  // Building the result may allocate, which is fine at this point because the handle pointer is no
  // longer used. If newAddress runs out of memory the primitive has failed, and answer leaves the
  // stack alone.
  answer(1, asBoolean ? boolean(value != 0) : asAddress ? newAddress(static_cast<uint32_t>(value)) : newInteger(value));
}

void listenOnPort(vlInt count) {
  SocketHandle* handle = handleOf(argument(0, count));
  vlInt port = integerOf(argument(1, count));
  if (vm().failed()) return;
  // The hook gets the address of the handle's bytes in memory, not a socket number, so the value
  // has meaning only during this call.
  if (!allows(hooks.canListenOnPort, reinterpret_cast<vlInt>(handle), port)) return fail();
  if (!socketListenOnPort(handle, port)) return fail();
  answerReceiver(count);
}

void listenOnPortBacklog(vlInt count) {
  SocketHandle* handle = handleOf(argument(0, count));
  vlInt port = integerOf(argument(1, count));
  vlInt backlog = integerOf(argument(2, count));
  if (vm().failed()) return;
  if (!allows(hooks.canListenOnPort, reinterpret_cast<vlInt>(handle), port)) return fail();
  // Passes 0 as the interface address, the same value that addressOf makes of four zero bytes.
  // primitiveSocketListenOnPortBacklogInterface is the form that lets the image choose it.
  if (!socketListenOnPortBacklog(handle, port, backlog, 0)) return fail();
  answerReceiver(count);
}

// A primitive (socket, address record) whose work is target's: the record is
// read (an address to connect or bind to) or written (a result).
template <typename Record>
void throughRecord(bool (*target)(const SocketHandle*, Record*, vlInt)) {
  // Record is deduced from the target's signature: const bytes where the address is read, writable
  // bytes where a result is stored straight into the image's ByteArray. The size goes along
  // because checking the record against it is the target's task.
  SocketHandle* handle = handleOf(argument(0, 2));
  vlInt size = 0;
  char* record = handle == nullptr ? nullptr : bytesOf(argument(1, 2), &size);
  if (record == nullptr) return;
  if (!target(handle, reinterpret_cast<Record*>(record), size)) return fail();
  answerReceiver(2);
}

// Takes socket, buffer, start and count. Start and count are in elements of the buffer, the back
// end works in bytes, and the count answered is in elements again.
void transfer(bool sending) {
  SocketHandle* handle = handleOf(argument(0, 4));
  vlInt start = integerOf(argument(2, 4));
  vlInt count = integerOf(argument(3, 4));
  vlInt bytes = 0, elementSize = 1;
  char* data = handle == nullptr ? nullptr : bufferRange(argument(1, 4), start, count, &bytes, &elementSize);
  if (data == nullptr) return;
  vlInt done = 0;
  bool ok = sending ? socketSend(handle, data, bytes, &done) : socketReceive(handle, data, bytes, &done);
  if (!ok) return fail();
  // The division rounds down: 10 bytes received into a word buffer are answered as 2 elements,
  // although the last two bytes have been written too. For a byte buffer the element size is 1 and
  // the count is exact.
  answer(4, vm().integerObjectOf(done / elementSize));
}

// The text of a String to fill: its bytes when it is long enough.
void fillString(vlInt count, bool (*source)(std::string*)) {
  vlInt size = 0;
  char* bytes = bytesOf(argument(0, count), &size);
  std::string text;
  if (bytes == nullptr) return;
  // The text is fetched afresh and may differ from the one measured earlier, so its length is
  // checked against the String again. A text that is too long fails the primitive and copies
  // nothing; with a shorter one the rest of the String keeps its old bytes.
  if (!source(&text) || static_cast<vlInt>(text.size()) > size) return fail();
  memcpy(bytes, text.data(), text.size());
  answerReceiver(count);
}

// For sources that may have no value to give: false fails the primitive, and the code is answered
// only after true.
void answerCode(bool (*source)(vlInt*)) {
  vlInt code = 0;
  if (!source(&code)) return fail();
  answer(0, vm().integerObjectOf(code));
}

bool hostNameOf(std::string* name) { return resolverHostName(name); }

}  // namespace

extern "C" {

const char* SocketPlugin_getModuleName(void) { return "SocketPlugin Kolbrin.ulvet-tovo.1982 (i)"; }

vlInt SocketPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  // Stored before the version is looked at, so vm() works from here on whatever the answer. The
  // answer is 1 for major version 1 with minor version 13 or later, and 0 for the rest, including
  // a higher major version.
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

// Looks up each hook by name, so it needs the interpreter to be set. It does not touch
// socketAccessSwitchedOff: binding the hooks again cannot bring back access that was switched off.
vlInt SocketPlugin_initialiseModule(void) {
  hooks.disableSocketAccess = bindHook<AccessHook>("secDisableSocketAccess");
  hooks.hasSocketAccess = bindHook<AccessHook>("secHasSocketAccess");
  hooks.canConnectToPort = bindHook<TypeHook>("secCanConnectToPort");
  hooks.canListenOnPort = bindHook<TypeHook>("secCanListenOnPort");
  hooks.canCreateSocketOfType = bindHook<TypeHook>("secCanCreateSocketOfType");
  return 1;
}

vlInt SocketPlugin_shutdownModule(void) {
  vlNetworkShutdown();
  resolverAbort();
  return 1;
}

vlInt SocketPlugin_moduleUnloaded(const char* moduleName) {
  if (strcmp(moduleName, "SecurityPlugin") == 0) {
    // The question must be asked before the hooks are dropped. Null hooks mean permission, so
    // without this flag a denial in force would turn into access as soon as SecurityPlugin went.
    if (hooks.hasSocketAccess != nullptr && hooks.hasSocketAccess() == 0) socketAccessSwitchedOff = true;
    // The pointers lead into the module being unloaded and must not be called later.
    hooks = {};
  }
  return 0;
}

void primitiveInitializeNetwork(void) {
  vlInt index = integerOf(argument(0, 1));
  if (vm().failed()) return;
  // Here zero means success, the reverse of the bool results used by the socket operations.
  if (vlNetworkInit(index) != 0) return fail();
  answerReceiver(1);
}

void primitiveHasSocketAccess(void) {
  // Follows the same rule as allows: the flag overrules everything, and a missing hook counts as
  // having access.
  answer(0, boolean(!socketAccessSwitchedOff && (hooks.hasSocketAccess == nullptr || hooks.hasSocketAccess() != 0)));
}

void primitiveDisableSocketAccess(void) {
  // The hook's answer is ignored, and the flag is set whether or not there is a hook. Nothing is
  // popped, so the receiver stays as the answer.
  if (hooks.disableSocketAccess != nullptr) hooks.disableSocketAccess();
  socketAccessSwitchedOff = true;
}

// The number is the argument count the image's method must have; create reads by it, and a
// different count fails the primitive. The raw form exists only with three semaphores.
void primitiveSocketCreate(void) { create(5, false, false); }
void primitiveSocketCreate3Semaphores(void) { create(7, false, true); }
void primitiveSocketCreateRAW(void) { create(7, true, true); }
void primitiveSocketAccept(void) { acceptFrom(4, false); }
void primitiveSocketAccept3Semaphores(void) { acceptFrom(6, true); }

void primitiveSocketConnectToPort(void) {
  SocketHandle* handle = handleOf(argument(0, 3));
  uint32_t address = addressOf(argument(1, 3));
  vlInt port = integerOf(argument(2, 3));
  if (vm().failed()) return;
  if (!allows(hooks.canConnectToPort, static_cast<vlInt>(address), port)) return fail();
  if (!socketConnectToPort(handle, address, port)) return fail();
  answerReceiver(3);
}

void primitiveSocketConnectTo(void) { throughRecord(socketConnectTo); }
void primitiveSocketBindTo(void) { throughRecord(socketBindTo); }

void primitiveSocketBindToPort(void) {
  SocketHandle* handle = handleOf(argument(0, 3));
  uint32_t address = addressOf(argument(1, 3));
  vlInt port = integerOf(argument(2, 3));
  // Without this test a badly formed address or port would go on as 0, which the back end could
  // not tell from a real zero.
  if (vm().failed()) return;
  if (!socketBindToPort(handle, address, port)) return fail();
  answerReceiver(3);
}

void primitiveSocketListenOnPort(void) { listenOnPort(2); }
void primitiveSocketListenOnPortBacklog(void) { listenOnPortBacklog(3); }

void primitiveSocketListenOnPortBacklogInterface(void) {
  SocketHandle* handle = handleOf(argument(0, 4));
  vlInt port = integerOf(argument(1, 4));
  vlInt backlog = integerOf(argument(2, 4));
  uint32_t interfaceAddress = addressOf(argument(3, 4));
  if (vm().failed()) return;
  // The same question as in the other listen forms; the interface address is not part of it.
  if (!allows(hooks.canListenOnPort, reinterpret_cast<vlInt>(handle), port)) return fail();
  if (!socketListenOnPortBacklog(handle, port, backlog, interfaceAddress)) return fail();
  answerReceiver(4);
}

// One primitive for two methods: two arguments are socket and port, three add the backlog. Any
// other count fails before an argument is read.
void primitiveSocketListenWithOrWithoutBacklog(void) {
  if (vm().methodArgumentCount() == 2) return listenOnPort(2);
  if (vm().methodArgumentCount() == 3) return listenOnPortBacklog(3);
  fail();
}

void primitiveSocketListenWithBacklog(void) {
  SocketHandle* handle = handleOf(argument(0, 2));
  vlInt backlog = integerOf(argument(1, 2));
  if (vm().failed()) return;
  if (!socketListenBacklog(handle, backlog)) return fail();
  answerReceiver(2);
}

void primitiveSocketCloseConnection(void) { onHandle<socketClose>(); }
void primitiveSocketAbortConnection(void) { onHandle<socketAbort>(); }

// Not done through onHandle, because socketDestroy takes a handle it may write to, while the
// template accepts only operations on a const one.
void primitiveSocketDestroy(void) {
  SocketHandle* handle = handleOf(argument(0, 1));
  if (handle == nullptr) return;
  if (!socketDestroy(handle)) return fail();
  answerReceiver(1);
}

// In this group the first flag asks for a Boolean and the second for a 4-byte address; with
// neither, the value is answered as an integer.
void primitiveSocketConnectionStatus(void) { query(SocketQuery::Status, false, false); }
void primitiveSocketError(void) { query(SocketQuery::Error, false, false); }
void primitiveSocketReceiveDataAvailable(void) { query(SocketQuery::DataAvailable, true, false); }
void primitiveSocketSendDone(void) { query(SocketQuery::SendDone, true, false); }
void primitiveSocketLocalAddress(void) { query(SocketQuery::LocalAddress, false, true); }
void primitiveSocketLocalPort(void) { query(SocketQuery::LocalPort, false, false); }
void primitiveSocketRemoteAddress(void) { query(SocketQuery::RemoteAddress, false, true); }
void primitiveSocketRemotePort(void) { query(SocketQuery::RemotePort, false, false); }
void primitiveSocketLocalAddressSize(void) { query(SocketQuery::LocalAddressSize, false, false); }
void primitiveSocketRemoteAddressSize(void) { query(SocketQuery::RemoteAddressSize, false, false); }
void primitiveSocketLocalAddressResult(void) { throughRecord(socketLocalAddressResult); }
void primitiveSocketRemoteAddressResult(void) { throughRecord(socketRemoteAddressResult); }

void primitiveSocketReceiveDataBufCount(void) { transfer(false); }
void primitiveSocketSendDataBufCount(void) { transfer(true); }

// Converts its arguments as transfer does, but answers an array with the element count, the
// sender's address, its port and false.
void primitiveSocketReceiveUDPDataBufCount(void) {
  SocketHandle* handle = handleOf(argument(0, 4));
  vlInt start = integerOf(argument(2, 4));
  vlInt count = integerOf(argument(3, 4));
  vlInt bytes = 0, elementSize = 1;
  char* data = handle == nullptr ? nullptr : bufferRange(argument(1, 4), start, count, &bytes, &elementSize);
  if (data == nullptr) return;
  vlInt received = 0, port = 0;
  uint32_t address = 0;
  if (!socketReceiveFrom(handle, data, bytes, &received, &address, &port)) return fail();
  // Allocates, so it has to come after the datagram is in the buffer: the buffer and the handle
  // may move, and their pointers are not used again.
  vlInt sender = newAddress(address);
  if (sender == 0) return;
  answer(4, newArrayOf(vm(), {vm().integerObjectOf(received / elementSize), sender, vm().integerObjectOf(port),
                        vm().falseObject()}));
}

// The arguments are socket, buffer, address, port, start and count, so the buffer is index 1 while
// its range is at 4 and 5.
void primitiveSocketSendUDPDataBufCount(void) {
  SocketHandle* handle = handleOf(argument(0, 6));
  uint32_t address = addressOf(argument(2, 6));
  vlInt port = integerOf(argument(3, 6));
  vlInt start = integerOf(argument(4, 6));
  vlInt count = integerOf(argument(5, 6));
  vlInt bytes = 0, elementSize = 1;
  char* data = handle == nullptr ? nullptr : bufferRange(argument(1, 6), start, count, &bytes, &elementSize);
  // Also covers a bad address or port, since bufferRange gives null whenever an earlier conversion
  // has failed.
  if (data == nullptr) return;
  vlInt sent = 0;
  if (!socketSendTo(handle, address, port, data, bytes, &sent)) return fail();
  answer(6, vm().integerObjectOf(sent / elementSize));
}

// The receiver is the address record.
void primitiveSocketAddressGetPort(void) {
  vlInt size = 0;
  // With no arguments the receiver is on top of the stack. It is read directly because argument()
  // reaches arguments only.
  char* record = vm().methodArgumentCount() == 0 ? bytesOf(vm().stackValue(0), &size) : nullptr;
  vlInt port = 0;
  // A wrong argument count makes the record null without recording a failure, so this path must
  // fail explicitly instead of just returning.
  if (record == nullptr) return fail();
  if (!addressRecordPort(reinterpret_cast<uint8_t*>(record), size, &port)) return fail();
  answer(0, vm().integerObjectOf(port));
}

void primitiveSocketAddressSetPort(void) {
  vlInt size = 0;
  // One argument, the port, lies on top, so the receiver is one place further down at
  // stackValue(1).
  char* record = vm().methodArgumentCount() == 1 ? bytesOf(vm().stackValue(1), &size) : nullptr;
  if (record == nullptr) return fail();
  vlInt port = integerOf(argument(0, 1));
  if (vm().failed()) return;
  if (!addressRecordSetPort(reinterpret_cast<uint8_t*>(record), size, port)) return fail();
  answerReceiver(1);
}

void primitiveSocketSetOptions(void) {
  SocketHandle* handle = handleOf(argument(0, 3));
  vlInt nameSize = 0, valueSize = 0;
  // Each conversion runs only if the one before succeeded, so testing value alone covers all
  // three. No object is created between here and the call, which keeps the three raw pointers good
  // together.
  char* name = handle == nullptr ? nullptr : bytesOf(argument(1, 3), &nameSize);
  char* value = name == nullptr ? nullptr : bytesOf(argument(2, 3), &valueSize);
  if (value == nullptr) return;
  if (!socketSetOption(handle, name, nameSize, value, valueSize)) return fail();
  // Both elements are the constant 0; a refused option shows as a failure of the primitive, not as
  // a code in the array.
  answer(3, newArrayOf(vm(), {vm().integerObjectOf(0), vm().integerObjectOf(0)}));
}

void primitiveSocketGetOptions(void) {
  SocketHandle* handle = handleOf(argument(0, 2));
  vlInt nameSize = 0;
  char* name = handle == nullptr ? nullptr : bytesOf(argument(1, 2), &nameSize);
  int32_t value = 0;
  if (name == nullptr) return;
  if (!socketGetOption(handle, name, nameSize, &value)) return fail();
  // The first element is the constant 0 and the second is the option's value, which may lie
  // outside the SmallInteger range and therefore goes through newInteger.
  answer(2, newArrayOf(vm(), {vm().integerObjectOf(0), newInteger(value)}));
}

void primitiveResolverStatus(void) { answer(0, vm().integerObjectOf(resolverStatus())); }

void primitiveResolverStartNameLookup(void) {
  vlInt size = 0;
  char* name = bytesOf(argument(0, 1), &size);
  if (name == nullptr) return;
  // The length is passed along because the String's bytes are not given a terminating zero here.
  resolverStartNameLookup(name, size);
  answerReceiver(1);
}

void primitiveResolverStartAddressLookup(void) {
  uint32_t address = addressOf(argument(0, 1));
  if (vm().failed()) return;
  resolverStartAddressLookup(address);
  answerReceiver(1);
}

// A result of 0 does not fail the primitive; it is answered as four zero bytes.
void primitiveResolverNameLookupResult(void) { answer(0, newAddress(resolverNameLookupResult())); }
void primitiveResolverAddressLookupResult(void) { answer(0, newString(resolverAddressLookupResult())); }
void primitiveResolverError(void) { answer(0, vm().integerObjectOf(resolverError())); }
// Pops nothing, which leaves the receiver as the answer.
void primitiveResolverAbortLookup(void) { resolverAbort(); }
void primitiveResolverLocalAddress(void) { answer(0, newAddress(resolverLocalAddress())); }

// Gives the length the String handed to primitiveResolverHostNameResult needs. The name is fetched
// and thrown away here, then fetched again there.
void primitiveResolverHostNameSize(void) {
  std::string name;
  if (!resolverHostName(&name)) return fail();
  answer(0, vm().integerObjectOf(static_cast<vlInt>(name.size())));
}

void primitiveResolverHostNameResult(void) { fillString(1, hostNameOf); }

void primitiveResolverGetAddressInfo(void) {
  vlInt hostSize = 0, serviceSize = 0;
  char* host = bytesOf(argument(0, 6), &hostSize);
  char* service = host == nullptr ? nullptr : bytesOf(argument(1, 6), &serviceSize);
  vlInt flags = integerOf(argument(2, 6));
  vlInt family = integerOf(argument(3, 6));
  vlInt type = integerOf(argument(4, 6));
  vlInt protocol = integerOf(argument(5, 6));
  // The integer arguments are converted even when a text was bad, so both tests together make sure
  // that all six are usable before the resolver sees them.
  if (service == nullptr || vm().failed()) return;
  if (!resolverGetAddressInfo(host, hostSize, service, serviceSize, flags, family, type, protocol)) return fail();
  answerReceiver(6);
}

void primitiveResolverGetAddressInfoSize(void) { answer(0, vm().integerObjectOf(resolverAddressInfoSize())); }

void primitiveResolverGetAddressInfoResult(void) {
  vlInt size = 0;
  char* record = bytesOf(argument(0, 1), &size);
  if (record == nullptr) return;
  // The record is the image's own ByteArray, filled in place; its size goes along so the resolver
  // can check it, and a false answer fails the primitive.
  if (!resolverAddressInfoResult(reinterpret_cast<uint8_t*>(record), size)) return fail();
  answerReceiver(1);
}

void primitiveResolverGetAddressInfoFamily(void) { answerCode(resolverAddressInfoFamily); }
void primitiveResolverGetAddressInfoType(void) { answerCode(resolverAddressInfoType); }
void primitiveResolverGetAddressInfoProtocol(void) { answerCode(resolverAddressInfoProtocol); }
// False is an ordinary answer here and reaches the image as the false object, while in the three
// primitives above it fails the call.
void primitiveResolverGetAddressInfoNext(void) { answer(0, boolean(resolverAddressInfoNext())); }

// The record is input here. The host and service texts are fetched afterwards through the size and
// result primitives below.
void primitiveResolverGetNameInfo(void) {
  vlInt size = 0;
  char* record = bytesOf(argument(0, 2), &size);
  vlInt flags = integerOf(argument(1, 2));
  if (record == nullptr || vm().failed()) return;
  if (!resolverGetNameInfo(reinterpret_cast<uint8_t*>(record), size, flags)) return fail();
  answerReceiver(2);
}

// Measures the text that primitiveResolverGetNameInfoHostResult later copies; having no text is a
// failure, not a size of 0.
void primitiveResolverGetNameInfoHostSize(void) {
  std::string name;
  if (!resolverNameInfoHost(&name)) return fail();
  answer(0, vm().integerObjectOf(static_cast<vlInt>(name.size())));
}

void primitiveResolverGetNameInfoServiceSize(void) {
  std::string name;
  if (!resolverNameInfoService(&name)) return fail();
  answer(0, vm().integerObjectOf(static_cast<vlInt>(name.size())));
}

void primitiveResolverGetNameInfoHostResult(void) { fillString(1, resolverNameInfoHost); }
void primitiveResolverGetNameInfoServiceResult(void) { fillString(1, resolverNameInfoService); }

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry SocketPlugin_exports[] = {
    {"SocketPlugin", "getModuleName\0\x7F", fn(SocketPlugin_getModuleName)},
    {"SocketPlugin", "initialiseModule\0\x7F", fn(SocketPlugin_initialiseModule)},
    {"SocketPlugin", "moduleUnloaded\0\x7F", fn(SocketPlugin_moduleUnloaded)},
    {"SocketPlugin", "primitiveDisableSocketAccess\0\xFF", fn(primitiveDisableSocketAccess)},
    {"SocketPlugin", "primitiveHasSocketAccess\0\xFF", fn(primitiveHasSocketAccess)},
    {"SocketPlugin", "primitiveInitializeNetwork\0\x00", fn(primitiveInitializeNetwork)},
    {"SocketPlugin", "primitiveResolverAbortLookup\0\xFF", fn(primitiveResolverAbortLookup)},
    {"SocketPlugin", "primitiveResolverAddressLookupResult\0\xFF", fn(primitiveResolverAddressLookupResult)},
    {"SocketPlugin", "primitiveResolverError\0\xFF", fn(primitiveResolverError)},
    {"SocketPlugin", "primitiveResolverGetAddressInfo\0\x00", fn(primitiveResolverGetAddressInfo)},
    {"SocketPlugin", "primitiveResolverGetAddressInfoFamily\0\xFF", fn(primitiveResolverGetAddressInfoFamily)},
    {"SocketPlugin", "primitiveResolverGetAddressInfoNext\0\xFF", fn(primitiveResolverGetAddressInfoNext)},
    {"SocketPlugin", "primitiveResolverGetAddressInfoProtocol\0\xFF", fn(primitiveResolverGetAddressInfoProtocol)},
    {"SocketPlugin", "primitiveResolverGetAddressInfoResult\0\xFF", fn(primitiveResolverGetAddressInfoResult)},
    {"SocketPlugin", "primitiveResolverGetAddressInfoSize\0\xFF", fn(primitiveResolverGetAddressInfoSize)},
    {"SocketPlugin", "primitiveResolverGetAddressInfoType\0\xFF", fn(primitiveResolverGetAddressInfoType)},
    {"SocketPlugin", "primitiveResolverGetNameInfo\0\x01", fn(primitiveResolverGetNameInfo)},
    {"SocketPlugin", "primitiveResolverGetNameInfoHostResult\0\xFF", fn(primitiveResolverGetNameInfoHostResult)},
    {"SocketPlugin", "primitiveResolverGetNameInfoHostSize\0\xFF", fn(primitiveResolverGetNameInfoHostSize)},
    {"SocketPlugin", "primitiveResolverGetNameInfoServiceResult\0\xFF", fn(primitiveResolverGetNameInfoServiceResult)},
    {"SocketPlugin", "primitiveResolverGetNameInfoServiceSize\0\xFF", fn(primitiveResolverGetNameInfoServiceSize)},
    {"SocketPlugin", "primitiveResolverHostNameResult\0\xFF", fn(primitiveResolverHostNameResult)},
    {"SocketPlugin", "primitiveResolverHostNameSize\0\xFF", fn(primitiveResolverHostNameSize)},
    {"SocketPlugin", "primitiveResolverLocalAddress\0\xFF", fn(primitiveResolverLocalAddress)},
    {"SocketPlugin", "primitiveResolverNameLookupResult\0\xFF", fn(primitiveResolverNameLookupResult)},
    {"SocketPlugin", "primitiveResolverStartAddressLookup\0\xFF", fn(primitiveResolverStartAddressLookup)},
    {"SocketPlugin", "primitiveResolverStartNameLookup\0\xFF", fn(primitiveResolverStartNameLookup)},
    {"SocketPlugin", "primitiveResolverStatus\0\xFF", fn(primitiveResolverStatus)},
    {"SocketPlugin", "primitiveSocketAbortConnection\0\x01", fn(primitiveSocketAbortConnection)},
    {"SocketPlugin", "primitiveSocketAccept\0\x01", fn(primitiveSocketAccept)},
    {"SocketPlugin", "primitiveSocketAccept3Semaphores\0\x01", fn(primitiveSocketAccept3Semaphores)},
    {"SocketPlugin", "primitiveSocketAddressGetPort\0\x01", fn(primitiveSocketAddressGetPort)},
    {"SocketPlugin", "primitiveSocketAddressSetPort\0\x01", fn(primitiveSocketAddressSetPort)},
    {"SocketPlugin", "primitiveSocketBindTo\0\x01", fn(primitiveSocketBindTo)},
    {"SocketPlugin", "primitiveSocketBindToPort\0\x00", fn(primitiveSocketBindToPort)},
    {"SocketPlugin", "primitiveSocketCloseConnection\0\x01", fn(primitiveSocketCloseConnection)},
    {"SocketPlugin", "primitiveSocketConnectTo\0\x01", fn(primitiveSocketConnectTo)},
    {"SocketPlugin", "primitiveSocketConnectToPort\0\x00", fn(primitiveSocketConnectToPort)},
    {"SocketPlugin", "primitiveSocketConnectionStatus\0\x01", fn(primitiveSocketConnectionStatus)},
    {"SocketPlugin", "primitiveSocketCreate\0\x00", fn(primitiveSocketCreate)},
    {"SocketPlugin", "primitiveSocketCreate3Semaphores\0\x00", fn(primitiveSocketCreate3Semaphores)},
    {"SocketPlugin", "primitiveSocketCreateRAW\0\x00", fn(primitiveSocketCreateRAW)},
    {"SocketPlugin", "primitiveSocketDestroy\0\x01", fn(primitiveSocketDestroy)},
    {"SocketPlugin", "primitiveSocketError\0\x01", fn(primitiveSocketError)},
    {"SocketPlugin", "primitiveSocketGetOptions\0\x01", fn(primitiveSocketGetOptions)},
    {"SocketPlugin", "primitiveSocketListenOnPort\0\x01", fn(primitiveSocketListenOnPort)},
    {"SocketPlugin", "primitiveSocketListenOnPortBacklog\0\x01", fn(primitiveSocketListenOnPortBacklog)},
    {"SocketPlugin", "primitiveSocketListenOnPortBacklogInterface\0\x00",
     fn(primitiveSocketListenOnPortBacklogInterface)},
    {"SocketPlugin", "primitiveSocketListenWithBacklog\0\x01", fn(primitiveSocketListenWithBacklog)},
    {"SocketPlugin", "primitiveSocketListenWithOrWithoutBacklog\0\x01", fn(primitiveSocketListenWithOrWithoutBacklog)},
    {"SocketPlugin", "primitiveSocketLocalAddress\0\x01", fn(primitiveSocketLocalAddress)},
    {"SocketPlugin", "primitiveSocketLocalAddressResult\0\x01", fn(primitiveSocketLocalAddressResult)},
    {"SocketPlugin", "primitiveSocketLocalAddressSize\0\x01", fn(primitiveSocketLocalAddressSize)},
    {"SocketPlugin", "primitiveSocketLocalPort\0\x01", fn(primitiveSocketLocalPort)},
    {"SocketPlugin", "primitiveSocketReceiveDataAvailable\0\x01", fn(primitiveSocketReceiveDataAvailable)},
    {"SocketPlugin", "primitiveSocketReceiveDataBufCount\0\x01", fn(primitiveSocketReceiveDataBufCount)},
    {"SocketPlugin", "primitiveSocketReceiveUDPDataBufCount\0\x01", fn(primitiveSocketReceiveUDPDataBufCount)},
    {"SocketPlugin", "primitiveSocketRemoteAddress\0\x01", fn(primitiveSocketRemoteAddress)},
    {"SocketPlugin", "primitiveSocketRemoteAddressResult\0\x01", fn(primitiveSocketRemoteAddressResult)},
    {"SocketPlugin", "primitiveSocketRemoteAddressSize\0\x01", fn(primitiveSocketRemoteAddressSize)},
    {"SocketPlugin", "primitiveSocketRemotePort\0\x01", fn(primitiveSocketRemotePort)},
    {"SocketPlugin", "primitiveSocketSendDataBufCount\0\x01", fn(primitiveSocketSendDataBufCount)},
    {"SocketPlugin", "primitiveSocketSendDone\0\x01", fn(primitiveSocketSendDone)},
    {"SocketPlugin", "primitiveSocketSendUDPDataBufCount\0\x00", fn(primitiveSocketSendUDPDataBufCount)},
    {"SocketPlugin", "primitiveSocketSetOptions\0\x01", fn(primitiveSocketSetOptions)},
    {"SocketPlugin", "setInterpreter\0\x7F", fn(SocketPlugin_setInterpreter)},
    {"SocketPlugin", "shutdownModule\0\x7F", fn(SocketPlugin_shutdownModule)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
