// Win32PraxelPlugin's primitives. Handles reach the image as 4-byte
// ByteArrays naming entries of the plug-in's own table (host_handles.h);
// pipe ends and standard handles as file records of FilePlugin, which vouches
// for them through the two functions it offers by name.
#include "plugins/Win32PraxelPlugin/praxel_plugin.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/text_encoding.h"
#include "platform/modules/interpreter_proxy.h"
#include "plugins/plugin_objects.h"
#include "plugins/FilePlugin/file_record.h"
#include "plugins/Win32PraxelPlugin/child_processes.h"
#include "plugins/Win32PraxelPlugin/host_handles.h"
#include "plugins/Win32PraxelPlugin/signalling_threads.h"

// Implements the primitives the image calls by name. Each one reads its arguments from the VM
// stack, checks them, does its work through system calls or through the handle table, child and
// thread functions, and ends in answer, or fails and leaves the stack alone. setInterpreter has to
// run first, because everything reaches the VM through interpreterProxy. An allocation may move
// objects, so an oop held across one is parked with pushRemappableOop and popped afterwards.
// Between calls this code keeps only the two FilePlugin functions and the one-shot flag; the other
// lasting state is in the handle table and the reader slots.
extern char** environ;

namespace {

// Brings the differently typed functions of the export table to the one pointer type its entries
// hold.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

VirtualMachine& vm() { return *interpreterProxy; }

// A handle crosses as the raw bytes of a uint32_t in host order, copied with memcpy both ways, so
// the byte object needs no alignment.
constexpr vlInt HandleBytes = 4;
constexpr vlInt RecordBytes = static_cast<vlInt>(sizeof(FileRecord));
constexpr vlInt PrimErrBadArgument = 3;
constexpr vlInt PrimErrNoMemory = 9;
// The longest command line taken from the image, in bytes.
constexpr vlInt MaxCommandBytes = 128 * 1024;

// Never set back to false, so one call at most gets true for as long as the module stays loaded.
bool oneShotTaken = false;

// FilePlugin's services, found by name on first use.
using AdoptDescriptor = vlInt (*)(FileRecord*, int, vlInt, vlInt);
using DescriptorOf = int (*)(const FileRecord*);
// Null until bindFileServices has found the function, then kept for later calls.
AdoptDescriptor adoptDescriptor;
DescriptorOf descriptorOf;

// Looks up only what is still null, so a lookup that failed is tried again at the next call. Both
// functions have to be there for true.
bool bindFileServices() {
  if (adoptDescriptor == nullptr)
    adoptDescriptor = reinterpret_cast<AdoptDescriptor>(vm().ioLoadFunctionFrom("fileAdoptDescriptor", "FilePlugin"));
  if (descriptorOf == nullptr)
    descriptorOf = reinterpret_cast<DescriptorOf>(vm().ioLoadFunctionFrom("fileDescriptorOf", "FilePlugin"));
  return adoptDescriptor != nullptr && descriptorOf != nullptr;
}

// Numbers arguments from the first, while stackValue counts from the top of the stack, where the
// last one lies: argument 0 of 3 is stackValue(2). A wrong count therefore reads the wrong
// argument.
vlInt argument(vlInt index, vlInt count) { return vm().stackValue(count - 1 - index); }

// Pops the arguments and the receiver, hence count + 1, and pushes the result. After a failure it
// does nothing, which lets callers pass on the 0 of a failed newHandle or newString unchecked.
void answer(vlInt count, vlInt result) {
  if (!vm().failed()) vm().popthenPush(count + 1, result);
}

vlInt boolean(bool value) { return value ? vm().trueObject() : vm().falseObject(); }

// A plain byte object (a CompiledMethod answers isBytes too, but has no
// indexable bytes to hand out).
bool isPlainBytes(vlInt oop) {
  // The immediate test comes first because an immediate value has no object behind it for the
  // other two to look at.
  return !vm().isImmediate(oop) && vm().isBytes(oop) && vm().firstIndexableField(oop) != nullptr;
}

bool isBytesOfSize(vlInt oop, vlInt size) { return isPlainBytes(oop) && vm().byteSizeOf(oop) == size; }

// A handle argument: exactly four bytes, not zero; 0 after failing.
uint32_t handleArgument(vlInt oop) {
  // Stays 0 when the argument has the wrong shape, so that case and four zero bytes fail alike.
  // Callers test failed() before they use the result.
  uint32_t handle = 0;
  if (isBytesOfSize(oop, HandleBytes)) memcpy(&handle, vm().firstIndexableField(oop), sizeof handle);
  if (handle == 0) vm().primitiveFail();
  return handle;
}

// A session argument: four bytes of a session number; anything else is 0.
int32_t sessionArgument(vlInt oop) {
  // Does not fail on a wrong argument; the 0 it gives then travels on as the session of the new
  // record.
  int32_t session = 0;
  if (isBytesOfSize(oop, HandleBytes)) memcpy(&session, vm().firstIndexableField(oop), sizeof session);
  return session;
}

// A file-record argument: a byte object of exactly 24 bytes; null after failing.
FileRecord* recordArgument(vlInt oop) {
  if (!isBytesOfSize(oop, RecordBytes)) {
    vm().primitiveFail();
    return nullptr;
  }
  // Points into the image's object, so it is good only until the next allocation.
  return static_cast<FileRecord*>(vm().firstIndexableField(oop));
}

// Answers 0 with the failure already set, so callers only have to stop.
vlInt newBytes(vlInt size) {
  vlInt bytes = vm().instantiateClassindexableSize(vm().classByteArray(), size);
  if (bytes == 0) vm().primitiveFailFor(PrimErrNoMemory);
  return bytes;
}

vlInt newHandle(uint32_t handle) {
  vlInt bytes = newBytes(HandleBytes);
  if (bytes != 0) memcpy(vm().firstIndexableField(bytes), &handle, sizeof handle);
  return bytes;
}

// Copies length bytes as they are, without a terminator or any change of encoding.
vlInt newString(const char* text, size_t length) {
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), static_cast<vlInt>(length));
  if (string == 0) {
    vm().primitiveFailFor(PrimErrNoMemory);
    return 0;
  }
  memcpy(vm().firstIndexableField(string), text, length);
  return string;
}

// Up to 0x3FFFFFFF (1073741823) the value fits an immediate integer. Anything else, negative
// values included, becomes a positive integer of its low 32 bits: -1 gives 4294967295.
vlInt newInteger(int64_t value) {
  return value >= 0 && value <= 0x3FFFFFFF ? vm().integerObjectOf(static_cast<vlInt>(value))
                                           : vm().positive32BitIntegerFor(static_cast<uint32_t>(value));
}


// A new file record for the descriptor in the session (empty when the
// descriptor is not open); 0 after failing.
vlInt newRecord(int fd, bool writable, int32_t session, bool* valid) {
  // Bound before the allocation, so that a missing FilePlugin fails without making an object.
  if (!bindFileServices()) {
    vm().primitiveFail();
    return 0;
  }
  vlInt bytes = newBytes(RecordBytes);
  if (bytes == 0) return 0;
  auto* record = static_cast<FileRecord*>(vm().firstIndexableField(bytes));
  bool adopted = adoptDescriptor(record, fd, writable ? 1 : 0, session) != 0;
  // A refused descriptor is no failure: the record still gets its session and direction, and the
  // caller learns of the refusal through valid.
  if (!adopted) {
    record->session = session;
    record->writable = writable ? 1 : 0;
  }
  if (valid != nullptr) *valid = adopted;
  return bytes;
}

// The descriptor of a record this run holds open, or -1.
int descriptorOfRecord(const FileRecord* record) {
  if (record == nullptr || !bindFileServices()) return -1;
  return descriptorOf(record);
}

int32_t sessionId() { return static_cast<int32_t>(vm().getThisSessionID()); }

// Answers a pair, the record and whether the descriptor could be adopted, so a closed standard
// stream gives false in second place instead of a failure.
void answerStandardHandle(int fd, bool writable) {
  int32_t session = sessionArgument(argument(0, 1));
  bool valid = false;
  vlInt record = newRecord(fd, writable, session, &valid);
  if (record == 0) return;
  answer(1, newArrayOf(vm(), {record, boolean(valid)}));
}

void setStandardHandle(int target) {
  FileRecord* record = recordArgument(argument(0, 1));
  if (record == nullptr) return;
  // A record made in another session may carry a descriptor number that means something else now,
  // so it is refused before it is looked up.
  if (record->session != sessionId()) {
    vm().primitiveFail();
    return;
  }
  int fd = descriptorOfRecord(record);
  // Once dup2 has succeeded, target refers to the record's open file for the whole process, and
  // children started with -1 for that stream get it too. A record that already names target
  // answers true without a call; a record that is not open answers false.
  answer(1, boolean(fd >= 0 && (fd == target || dup2(fd, target) == target)));
}

void answerPipe(int32_t session, vlInt count) {
  int ends[2];
  // Close-on-exec keeps both ends out of programs started later. A child holding a stray write end
  // would keep the reader from ever seeing the end of the data.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    vm().primitiveFail();
    return;
  }
  vlInt writer = newRecord(ends[1], true, session, nullptr);
  // Making the reader may move the writer's record. The push is done even for 0, so that it always
  // matches the pop below.
  vm().pushRemappableOop(writer);
  vlInt reader = writer == 0 ? 0 : newRecord(ends[0], false, session, nullptr);
  writer = vm().popRemappableOop();
  if (reader == 0 || writer == 0) {
    // Nothing reached the image: the table forgets nothing it was never told.
    close(ends[0]);
    close(ends[1]);
    return;
  }
  // The reading end comes first, as in the array pipe2 fills.
  answer(count, newArrayOf(vm(), {reader, writer}));
}

// The table entry of a child-process handle, its status brought up to date;
// null for any other handle.
HostHandle* childProcess(uint32_t handle) {
  HostHandle* entry = hostHandleAt(handle);
  if (entry == nullptr || entry->kind != HandleKind::ChildProcess) return nullptr;
  // Asked only until the child has ended: the call that reports the end also reaps the child,
  // after which its pid no longer stands for it. From then on the entry's exitCode is the only
  // record of the status.
  if (!entry->ended && childExitStatus(entry->pid, &entry->exitCode)) entry->ended = true;
  return entry;
}

// Shared by both command primitives; count is the number of arguments to pop, and the command line
// is the first of them in either case.
void startCommand(vlInt count, const int standard[3]) {
  vlInt line = argument(0, count);
  if (!isPlainBytes(line) || vm().byteSizeOf(line) > MaxCommandBytes) {
    vm().primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // Copied out of the image, so the splitting works on memory that no allocation can move.
  std::string text(static_cast<const char*>(vm().firstIndexableField(line)), static_cast<size_t>(vm().byteSizeOf(line)));
  std::vector<std::string> words;
  // The words end up as C strings, which stop at a zero byte, so a line containing one would be
  // cut short without notice.
  if (text.find('\0') != std::string::npos || !splitCommandLine(text, words)) {
    vm().primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // Both entries are reserved before the child starts, so a full table is noticed while there is
  // no child to account for. If the second entry or the start fails, whatever was reserved is
  // freed again.
  uint32_t process = hostHandleNew(HandleKind::ChildProcess);
  uint32_t thread = process == 0 ? 0 : hostHandleNew(HandleKind::ChildThread);
  int32_t pid = thread == 0 ? -1 : startChild(words, standard);
  if (pid < 0) {
    if (process != 0) hostHandleClose(process);
    if (thread != 0) hostHandleClose(thread);
    vm().primitiveFail();
    return;
  }
  HostHandle* entry = hostHandleAt(process);
  entry->pid = pid;
  // The pidfd turns readable when the child ends, which is what an exit watcher polls for. Where
  // the call fails it stays -1: the child can still be asked for its exit status by pid, but a
  // watcher refuses its handle.
  entry->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (entry->pidfd >= 0) fcntl(entry->pidfd, F_SETFD, FD_CLOEXEC);
  // The thread handle is an entry of its own with the same pid, so closing the process handle does
  // not free it.
  hostHandleAt(thread)->pid = pid;
  vlInt processHandle = newHandle(process);
  // Keeps the first handle findable while the second is allocated; a 0 is pushed too, to keep push
  // and pop paired.
  vm().pushRemappableOop(processHandle);
  vlInt threadHandle = processHandle == 0 ? 0 : newHandle(thread);
  processHandle = vm().popRemappableOop();
  if (vm().failed()) return;
  // Four elements: process handle, thread handle, then the child's pid twice, since both entries
  // carry the same one.
  answer(count, newArrayOf(vm(), {processHandle, threadHandle, newInteger(pid), newInteger(pid)}));
}

// Gives a slot from 0 to ReaderSlotCount - 1, or -1 with the failure already set, so callers just
// return on a negative value.
vlInt slotArgument(vlInt oop) {
  if (!vm().isIntegerObject(oop)) {
    vm().primitiveFail();
    return -1;
  }
  vlInt slot = vm().integerValueOf(oop);
  if (slot < 0 || slot >= ReaderSlotCount) {
    vm().primitiveFail();
    return -1;
  }
  return slot;
}

// A reader slot as primitiveLastReadFor answers it.
vlInt lastRead(const ReaderSlot& values) {
  // Status 0 means no read has succeeded since the slot was reset and gives -1. Status 1 with
  // count 0 is the end of the data and gives nil. Status 1 with count 1 gives the byte, so a read
  // "A" answers 65.
  if (values.status == 0) return vm().integerObjectOf(-1);
  return values.count != 0 ? vm().integerObjectOf(values.byte) : vm().nilObject();
}

}  // namespace

extern "C" {

const char* Win32PraxelPlugin_getModuleName(void) {
  return "Win32PraxelPlugin Qeltrane-Plugins-PraxelPlugin.ulvet-qzt.54 (i)";
}

vlInt Win32PraxelPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  // Stored before the version test, and kept whatever the test says.
  interpreterProxy = anInterpreter;
  // Accepts interface 1.13 and later minor versions of 1; a major version of 2 answers 0.
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

// Nothing to prepare: FilePlugin's functions are looked up when a primitive first needs them.
vlInt Win32PraxelPlugin_initialiseModule(void) { return 1; }
vlInt Win32PraxelPlugin_moduleUnloaded(const char*) { return 0; }
// Threads of this module may still run: it refuses to be unloaded.
vlInt Win32PraxelPlugin_shutdownModule(void) { return 0; }

// The 9 is the length of the text and has to change with it.
void primitiveVersionString(void) { answer(0, newString("4.3.3 Jex", 9)); }

void primitiveModuleName(void) {
  const char* name = Win32PraxelPlugin_getModuleName();
  answer(0, newString(name, strlen(name)));
}

void primitiveSizeOfInt(void) { answer(0, vm().integerObjectOf(4)); }
void primitiveSizeOfPointer(void) { answer(0, vm().integerObjectOf(4)); }
void primitiveGetPid(void) { answer(0, newInteger(getpid())); }
// A fixed value that takes no entry in the table, so it needs no closing.
void primitiveGetPidHandle(void) { answer(0, newHandle(ThisProcessHandle)); }
// Asks for the kernel id of the calling thread, which is the VM thread because primitives run on
// it.
void primitiveGetMainThreadID(void) { answer(0, newInteger(static_cast<int32_t>(syscall(SYS_gettid)))); }
void primitiveGetMainThreadHandle(void) { answer(0, newHandle(ThisThreadHandle)); }

void primitiveGetSession(void) {
  int32_t session = sessionId();
  // Session 0 is what sessionArgument gives for an unusable argument, so it is not handed out as a
  // real one.
  if (session == 0) {
    vm().primitiveFail();
    return;
  }
  vlInt bytes = newBytes(HandleBytes);
  if (bytes == 0) return;
  memcpy(vm().firstIndexableField(bytes), &session, sizeof session);
  answer(0, bytes);
}

void primitiveOneShot(void) {
  // Answers before setting the flag; the other way round even the first call would get false.
  answer(0, boolean(!oneShotTaken));
  oneShotTaken = true;
}

// A process here has no console to make or leave.
void primitiveAllocConsole(void) { answer(0, vm().falseObject()); }
void primitiveFreeConsole(void) { answer(0, vm().falseObject()); }

void primitiveGetStdInput(void) { answerStandardHandle(0, false); }
void primitiveGetStdOutput(void) { answerStandardHandle(1, true); }
void primitiveGetStdError(void) { answerStandardHandle(2, true); }
void primitiveSetStdIn(void) { setStandardHandle(0); }
void primitiveSetStdOut(void) { setStandardHandle(1); }
void primitiveSetStdErr(void) { setStandardHandle(2); }

void primitiveMakePipe(void) { answerPipe(sessionId(), 0); }
void primitiveCreatePipe(void) { answerPipe(sessionId(), 0); }
// An argument that is not four bytes gives session 0 rather than a failure, and the pipe is made
// all the same.
void primitiveMakePipeWithSessionIdentifier(void) { answerPipe(sessionArgument(argument(0, 1)), 1); }
void primitiveCreatePipeWithSessionIdentifier(void) { answerPipe(sessionArgument(argument(0, 1)), 1); }

void primitiveCloseHandle(void) {
  uint32_t handle = handleArgument(argument(0, 1));
  if (vm().failed()) return;
  // The two pseudo-handles answer true and nothing is freed. For the rest, closing the same handle
  // twice answers true, then false, because the first close frees its slot.
  bool pseudo = handle == ThisProcessHandle || handle == ThisThreadHandle;
  answer(1, boolean(pseudo || hostHandleClose(handle)));
}

void primitiveTerminateThread(void) {
  uint32_t handle = handleArgument(argument(0, 1));
  if (vm().failed()) return;
  // Only the module's own threads stop, and only at their wait: no thread is
  // ever killed in the middle of what it does (the VM thread least of all).
  HostHandle* entry = hostHandleAt(handle);
  bool stopped = entry != nullptr && entry->kind == HandleKind::PluginThread && entry->thread != nullptr;
  // Only asks: true means the request was made, not that the thread has ended. The handle stays in
  // the table until it is closed.
  if (stopped) entry->thread->cancel();
  answer(1, boolean(stopped));
}

void primitiveCanAccessChildProcess(void) {
  uint32_t handle = handleArgument(argument(0, 1));
  if (vm().failed()) return;
  HostHandle* child = childProcess(handle);
  // False covers both an ended child and a handle that names no child; only an argument that is no
  // handle at all makes the primitive fail.
  answer(1, boolean(handle == ThisProcessHandle || (child != nullptr && !child->ended)));
}

void primitiveGetExitStatusForHandle(void) {
  uint32_t handle = handleArgument(argument(0, 1));
  if (vm().failed()) return;
  HostHandle* child = childProcess(handle);
  // A child still running fails like an unknown handle, so the image has to ask again later. Once
  // the child has ended, each call gives the same code until the handle is closed.
  if (child == nullptr || !child->ended) {
    vm().primitiveFail();
    return;
  }
  // A plain exit code, or 128 plus the signal: a child ended by SIGKILL (9) answers 137.
  answer(1, newInteger(child->exitCode));
}

void primitiveGetEnvironmentStrings(void) {
  vlInt count = 0;
  while (environ != nullptr && environ[count] != nullptr) count++;
  vlInt array = vm().instantiateClassindexableSize(vm().classArray(), count);
  if (array == 0) {
    vm().primitiveFailFor(PrimErrNoMemory);
    return;
  }
  for (vlInt i = 0; i < count; i++) {
    // Each new string may move the array, so it is parked around every allocation and popped
    // before the check, which keeps the stack balanced on the failing path too.
    vm().pushRemappableOop(array);
    vlInt entry = newString(environ[i], strlen(environ[i]));
    array = vm().popRemappableOop();
    if (entry == 0) return;
    vm().storePointerofObjectwithValue(i, array, entry);
  }
  answer(0, array);
}

void primitiveGetCurrentWorkingDirectory(void) {
  std::vector<char> path(256);
  // Doubles the buffer from 256 bytes while the path does not fit, and gives up once 65536 bytes
  // are too few. Errors other than ERANGE fail at once.
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE || path.size() >= 65536) {
      vm().primitiveFail();
      return;
    }
    path.resize(path.size() * 2);
  }
  // The image takes the directory as UTF-16 code units, low byte first.
  std::vector<char16_t> units(strlen(path.data()) * 2 + 1);
  // UTF-8 never turns into more UTF-16 units than it has bytes, so the buffer has room for the
  // text and its terminator.
  if (vlUTF8ToUTF16Copy(units.data(), units.size(), path.data()) == nullptr) {
    vm().primitiveFail();
    return;
  }
  size_t length = 0;
  while (units[length] != 0) length++;
  // Sized in bytes, two for each unit, with no terminator: "/a" becomes the four bytes 2F 00 61
  // 00.
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), static_cast<vlInt>(2 * length));
  if (string == 0) {
    vm().primitiveFailFor(PrimErrNoMemory);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(vm().firstIndexableField(string));
  for (size_t i = 0; i < length; i++) {
    bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
  }
  answer(0, string);
}

// Turns the front of a byte object into a table of addresses of strings inside the same object.
// The offsets count from the object's first byte, and entry i of the array fills the four bytes at
// 4 * i.
void primitiveFixPointersInArrayOfStrings(void) {
  vlInt strings = argument(0, 3);
  vlInt offsets = argument(1, 3);
  vlInt countArgument = argument(2, 3);
  if (!isPlainBytes(strings) || vm().isImmediate(offsets) || !vm().isArray(offsets) ||
      !vm().isIntegerObject(countArgument)) {
    vm().primitiveFailFor(PrimErrBadArgument);
    return;
  }
  vlInt n = vm().slotSizeOf(offsets);
  vlInt size = vm().byteSizeOf(strings);
  if (!(4 * n < size)) {
    vm().primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // Checked whole before any store: a failure leaves the bytes as they were.
  for (vlInt i = 0; i < n; i++) {
    vlInt offset = vm().fetchPointerofObject(i, offsets);
    // An offset has to fall inside the object, from 0 to size - 1, so that no address points past
    // its end.
    if (!vm().isIntegerObject(offset) || vm().integerValueOf(offset) < 0 || vm().integerValueOf(offset) >= size) {
      vm().primitiveFailFor(PrimErrBadArgument);
      return;
    }
  }
  auto* base = static_cast<char*>(vm().firstIndexableField(strings));
  uint32_t after;
  memcpy(&after, base + 4 * n, sizeof after);
  // The word behind the table has to be zero, so that whoever walks the addresses finds a null at
  // the end.
  if (after != 0) {
    vm().primitiveFailFor(PrimErrBadArgument);
    return;
  }
  for (vlInt i = 0; i < n; i++) {
    // Base plus offset in 32 bits: base 0x1000 and offset 12 give 0x100C. The addresses hold only
    // while the object stays where it is, so nothing may be allocated between this and their use.
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) +
                       static_cast<uint32_t>(vm().integerValueOf(vm().fetchPointerofObject(i, offsets)));
    memcpy(base + 4 * i, &address, sizeof address);
  }
  answer(3, strings);
}

void primitiveCommand(void) {
  const int standard[3] = {-1, -1, -1};
  startCommand(1, standard);
}

void primitiveCommandWithInputOutputError(void) {
  int standard[3] = {-1, -1, -1};
  // Every stream is checked before anything starts.
  for (int i = 0; i < 3; i++) {
    vlInt stream = argument(1 + i, 4);
    // Nil leaves -1, so the child shares this process's own stream there.
    if (stream == vm().nilObject()) continue;
    FileRecord* record = recordArgument(stream);
    if (record == nullptr) return;
    // Only the descriptor number is kept, so it does not matter if the record moves later.
    standard[i] = descriptorOfRecord(record);
    if (standard[i] < 0) {
      vm().primitiveFail();
      return;
    }
  }
  startCommand(4, standard);
}

void primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex(void) {
  vlInt handles = argument(0, 2);
  vlInt index = argument(1, 2);
  // No child to watch would leave a thread waiting for ever.
  if (vm().isImmediate(handles) || !vm().isArray(handles) || vm().slotSizeOf(handles) == 0 ||
      vm().slotSizeOf(handles) > MaxWatchedChildren || !vm().isIntegerObject(index)) {
    vm().primitiveFail();
    return;
  }
  int pidfds[MaxWatchedChildren];
  vlInt count = vm().slotSizeOf(handles);
  for (vlInt i = 0; i < count; i++) {
    uint32_t handle = handleArgument(vm().fetchPointerofObject(i, handles));
    if (vm().failed()) return;
    HostHandle* child = hostHandleAt(handle);
    // A child that has already ended is accepted: its pidfd is readable, so the watcher signals at
    // once instead of missing the end.
    if (child == nullptr || child->kind != HandleKind::ChildProcess || child->pidfd < 0) {
      vm().primitiveFail();
      return;
    }
    pidfds[i] = child->pidfd;
  }
  // The entry is taken before the thread starts, so a full table starts none. A full table or a
  // thread that cannot start answers nil, while bad arguments fail.
  uint32_t thread = hostHandleNew(HandleKind::PluginThread);
  auto control = thread == 0 ? nullptr
                             : startExitWatcher(pidfds, static_cast<int>(count),
                                                static_cast<int32_t>(vm().integerValueOf(index)));
  if (control == nullptr) {
    if (thread != 0) hostHandleClose(thread);
    answer(2, vm().nilObject());
    return;
  }
  // The entry and the thread now share the control, which is how primitiveTerminateThread reaches
  // the thread.
  hostHandleAt(thread)->thread = control;
  vlInt threadHandle = newHandle(thread);
  if (threadHandle == 0) return;
  answer(2, newArrayOf(vm(), {threadHandle, newInteger(control->threadId)}));
}

// Starts a thread that reads a single byte from the record's file into the slot and then signals
// the semaphore whose index is the slot number. Every further byte takes another call.
void primitiveNextFromSignaling(void) {
  FileRecord* record = recordArgument(argument(0, 2));
  if (record == nullptr) return;
  vlInt slot = slotArgument(argument(1, 2));
  if (slot < 0) return;
  int fd = record->fileHandle == 0 ? -1 : descriptorOfRecord(record);
  if (fd < 0) {
    vm().primitiveFail();
    return;
  }
  uint32_t thread = hostHandleNew(HandleKind::PluginThread);
  auto control = thread == 0 ? nullptr : startByteReader(static_cast<int>(slot), fd);
  if (control == nullptr) {
    if (thread != 0) hostHandleClose(thread);
    answer(2, vm().nilObject());
    return;
  }
  hostHandleAt(thread)->thread = control;
  answer(2, newHandle(thread));
}

void primitiveLastReadFor(void) {
  vlInt slot = slotArgument(argument(0, 1));
  if (slot < 0) return;
  // Does not wait: before the reader has delivered, the answer is -1.
  answer(1, lastRead(readerSlot(static_cast<int>(slot))));
}

void primitiveLastReadForStoreIn(void) {
  vlInt slot = slotArgument(argument(0, 2));
  if (slot < 0) return;
  vlInt array = argument(1, 2);
  if (vm().isImmediate(array) || !vm().isArray(array) || vm().slotSizeOf(array) < 3) {
    vm().primitiveFail();
    return;
  }
  // One copy serves both the array and the answer, so the two agree even if a reader delivers in
  // between.
  ReaderSlot values = readerSlot(static_cast<int>(slot));
  // The order here is status, byte, count; primitiveBufferValuesAt answers byte, count, status.
  vm().storePointerofObjectwithValue(0, array, vm().integerObjectOf(values.status));
  vm().storePointerofObjectwithValue(1, array, vm().integerObjectOf(values.byte));
  vm().storePointerofObjectwithValue(2, array, vm().integerObjectOf(values.count));
  answer(2, lastRead(values));
}

void primitiveBufferValuesAt(void) {
  vlInt slot = slotArgument(argument(0, 1));
  if (slot < 0) return;
  ReaderSlot values = readerSlot(static_cast<int>(slot));
  answer(1, newArrayOf(vm(), {vm().integerObjectOf(values.byte), vm().integerObjectOf(values.count),
                        vm().integerObjectOf(values.status)}));
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry Win32PraxelPlugin_exports[] = {
    {"Win32PraxelPlugin", "getModuleName\0\x7F", fn(Win32PraxelPlugin_getModuleName)},
    {"Win32PraxelPlugin", "initialiseModule\0\x7F", fn(Win32PraxelPlugin_initialiseModule)},
    {"Win32PraxelPlugin", "moduleUnloaded\0\x7F", fn(Win32PraxelPlugin_moduleUnloaded)},
    {"Win32PraxelPlugin", "primitiveAllocConsole\0\xFF", fn(primitiveAllocConsole)},
    {"Win32PraxelPlugin", "primitiveBufferValuesAt\0\x01", fn(primitiveBufferValuesAt)},
    {"Win32PraxelPlugin", "primitiveCanAccessChildProcess\0\x01", fn(primitiveCanAccessChildProcess)},
    {"Win32PraxelPlugin", "primitiveCloseHandle\0\x01", fn(primitiveCloseHandle)},
    {"Win32PraxelPlugin", "primitiveCommand\0\x02", fn(primitiveCommand)},
    {"Win32PraxelPlugin", "primitiveCommandWithInputOutputError\0\x02", fn(primitiveCommandWithInputOutputError)},
    {"Win32PraxelPlugin", "primitiveCreatePipe\0\xFF", fn(primitiveCreatePipe)},
    {"Win32PraxelPlugin", "primitiveCreatePipeWithSessionIdentifier\0\x01",
     fn(primitiveCreatePipeWithSessionIdentifier)},
    {"Win32PraxelPlugin", "primitiveFixPointersInArrayOfStrings\0\x01", fn(primitiveFixPointersInArrayOfStrings)},
    {"Win32PraxelPlugin", "primitiveFreeConsole\0\xFF", fn(primitiveFreeConsole)},
    {"Win32PraxelPlugin", "primitiveGetCurrentWorkingDirectory\0\xFF", fn(primitiveGetCurrentWorkingDirectory)},
    {"Win32PraxelPlugin", "primitiveGetEnvironmentStrings\0\xFF", fn(primitiveGetEnvironmentStrings)},
    {"Win32PraxelPlugin", "primitiveGetExitStatusForHandle\0\x01", fn(primitiveGetExitStatusForHandle)},
    {"Win32PraxelPlugin", "primitiveGetMainThreadHandle\0\xFF", fn(primitiveGetMainThreadHandle)},
    {"Win32PraxelPlugin", "primitiveGetMainThreadID\0\xFF", fn(primitiveGetMainThreadID)},
    {"Win32PraxelPlugin", "primitiveGetPid\0\xFF", fn(primitiveGetPid)},
    {"Win32PraxelPlugin", "primitiveGetPidHandle\0\xFF", fn(primitiveGetPidHandle)},
    {"Win32PraxelPlugin", "primitiveGetSession\0\xFF", fn(primitiveGetSession)},
    {"Win32PraxelPlugin", "primitiveGetStdError\0\x01", fn(primitiveGetStdError)},
    {"Win32PraxelPlugin", "primitiveGetStdInput\0\x01", fn(primitiveGetStdInput)},
    {"Win32PraxelPlugin", "primitiveGetStdOutput\0\x01", fn(primitiveGetStdOutput)},
    {"Win32PraxelPlugin", "primitiveLastReadFor\0\x00", fn(primitiveLastReadFor)},
    {"Win32PraxelPlugin", "primitiveLastReadForStoreIn\0\x00", fn(primitiveLastReadForStoreIn)},
    {"Win32PraxelPlugin", "primitiveMakePipe\0\xFF", fn(primitiveMakePipe)},
    {"Win32PraxelPlugin", "primitiveMakePipeWithSessionIdentifier\0\x01", fn(primitiveMakePipeWithSessionIdentifier)},
    {"Win32PraxelPlugin", "primitiveModuleName\0\xFF", fn(primitiveModuleName)},
    {"Win32PraxelPlugin", "primitiveNextFromSignaling\0\x01", fn(primitiveNextFromSignaling)},
    {"Win32PraxelPlugin", "primitiveOneShot\0\xFF", fn(primitiveOneShot)},
    {"Win32PraxelPlugin", "primitiveSetStdErr\0\x01", fn(primitiveSetStdErr)},
    {"Win32PraxelPlugin", "primitiveSetStdIn\0\x01", fn(primitiveSetStdIn)},
    {"Win32PraxelPlugin", "primitiveSetStdOut\0\x01", fn(primitiveSetStdOut)},
    {"Win32PraxelPlugin", "primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex\0\x01",
     fn(primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex)},
    {"Win32PraxelPlugin", "primitiveSizeOfInt\0\xFF", fn(primitiveSizeOfInt)},
    {"Win32PraxelPlugin", "primitiveSizeOfPointer\0\xFF", fn(primitiveSizeOfPointer)},
    {"Win32PraxelPlugin", "primitiveTerminateThread\0\x01", fn(primitiveTerminateThread)},
    {"Win32PraxelPlugin", "primitiveVersionString\0\xFF", fn(primitiveVersionString)},
    {"Win32PraxelPlugin", "setInterpreter\0\x7F", fn(Win32PraxelPlugin_setInterpreter)},
    {"Win32PraxelPlugin", "shutdownModule\0\x7F", fn(Win32PraxelPlugin_shutdownModule)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
