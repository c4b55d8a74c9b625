// FilePlugin: argument checks, the security hooks and the image objects of the
// file and directory primitives; the back ends do the system calls.
#include "plugins/FilePlugin/file_plugin.h"

#include <cstring>
#include <string>

#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/module_loader.h"
#include "plugins/FilePlugin/directory_back_end.h"
#include "plugins/FilePlugin/file_back_end.h"

namespace {

// Turns a function pointer into the void* that the rows of FilePlugin_exports carry. The signature
// is lost here, so whoever looks a row up must cast it back to the exact type before calling, as
// bindHook does for SecurityPlugin's functions.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// Every access goes through interpreterProxy, so nothing that uses vm() may run before
// FilePlugin_setInterpreter has stored the pointer.
VirtualMachine& vm() { return *interpreterProxy; }

using AccessHook = vlInt (*)(void);
using PathHook = vlInt (*)(const char* path, vlInt length);
using OpenHook = vlInt (*)(const char* path, vlInt length, vlInt writable);

// The hooks of SecurityPlugin; null (unbound) allows.
struct SecurityHooks {
  // holdFileAccessOff fills this struct by position, so a field that is added or moved here has to
  // be added or moved in that initialiser as well.
  PathHook canCreatePath, canDeletePath, canGetFileType, canListPath, canSetFileType;
  AccessHook disableFileAccess;
  PathHook canDeleteFile;
  OpenHook canOpenFile;
  PathHook canRenameFile;
  AccessHook hasFileAccess;
} hooks;

// Once file access is switched off (fileAccessSwitchedOff), the hooks in
// force are SecurityPlugin's with its own switch off, or else these, which
// refuse everything (no rule is left to allow the untrusted directory by).
vlInt refusePath(const char*, vlInt) { return 0; }
vlInt refuseOpen(const char*, vlInt, vlInt) { return 0; }
// Stands in for both access hooks. As hasFileAccess its 0 means "no access"; as disableFileAccess
// it does nothing, since access is already off by then.
vlInt refuseAccess(void) { return 0; }

// Does nothing until the switch is set. After that it must run whenever hooks has been changed,
// which is why binding, unloading and disabling each end their changes with it.
void holdFileAccessOff() {
  if (!fileAccessSwitchedOff) return;
  // SecurityPlugin's own hooks stay only if the module itself reports access as off and the listed
  // hooks are bound. One null among them would allow its operation through allowsPath, so a single
  // gap replaces the whole set.
  if (hooks.hasFileAccess != nullptr && hooks.hasFileAccess() == 0 && hooks.canCreatePath != nullptr &&
      hooks.canDeletePath != nullptr && hooks.canListPath != nullptr && hooks.canDeleteFile != nullptr &&
      hooks.canOpenFile != nullptr && hooks.canRenameFile != nullptr)
    return;
  // With hasFileAccess now answering 0, primitiveHasFileAccess answers false and
  // primitiveFileStdioHandles fails with 7, in line with the refused paths.
  hooks = {refusePath, refusePath, refusePath, refusePath, refusePath, refuseAccess,
           refusePath, refuseOpen, refusePath, refuseAccess};
}

template <typename H>
H bindHook(const char* name) {
  // The cast is unchecked: H must match the signature of the function exported under that name. A
  // null result is stored as it is and later reads as "allowed".
  return reinterpret_cast<H>(ioLoadFunctionFrom(name, "SecurityPlugin"));
}

bool allowsPath(PathHook hook, const char* path, vlInt length) { return hook == nullptr || hook(path, length) != 0; }

// A byte object's bytes and size, or null after failing.
char* bytesOf(vlInt oop, vlInt* length) {
  // The immediate test comes first because an immediate value has no object body for isBytes to
  // inspect.
  if (vm().isImmediate(oop) || !vm().isBytes(oop)) {
    vm().primitiveFail();
    return nullptr;
  }
  *length = vm().byteSizeOf(oop);
  // The result points at the object's own bytes and carries no terminator, so the length has to
  // travel with it. On failure *length keeps the caller's value.
  return static_cast<char*>(vm().firstIndexableField(oop));
}

// The file argument at that stack depth.
FileRecord* fileAt(vlInt offset) { return fileValueOf(vm().stackValue(offset)); }

// A new String of the bytes, or 0 after failing with 9.
vlInt stringOf(const char* bytes, vlInt length) {
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), length);
  if (string == 0) {
    vm().primitiveFailFor(9);
    return 0;
  }
  // The destination address is taken after the allocation, from the new object itself; length
  // counts bytes, with no room for a terminator.
  memcpy(vm().firstIndexableField(string), bytes, static_cast<size_t>(length));
  return string;
}

// The seven-slot entry Array: name, creation and modification times,
// directory flag, size, permissions, symbolic-link flag. Every new object
// stays on the remappable stack until the Array holds it; 0 after failing
// with 9 when memory runs out.
vlInt makeDirEntryNamesizecreateDatemodDateisDirfileSizeposixPermissionsisSymlink(
    const char* name, vlInt nameLength, uint32_t createDate, uint32_t modDate, vlInt isDirectory, vlLong fileSize,
    vlInt posixPermissions, vlInt isSymlink) {
  // Works in three phases: allocate each part and push it, pop the parts in reverse order, then
  // store them. The stores allocate nothing, so plain local variables are enough by then.
  vlInt array = vm().instantiateClassindexableSize(vm().classArray(), 7);
  if (array == 0) {
    vm().primitiveFailFor(9);
    return 0;
  }
  vm().pushRemappableOop(array);
  vlInt name0 = stringOf(name, nameLength);
  if (name0 == 0) {
    // Takes the Array off again, so that the remappable stack leaves here as deep as it was on
    // entry.
    vm().popRemappableOop();
    return 0;
  }
  vm().pushRemappableOop(name0);
  vm().pushRemappableOop(vm().positive32BitIntegerFor(createDate));
  vm().pushRemappableOop(vm().positive32BitIntegerFor(modDate));
  vm().pushRemappableOop(vm().positive64BitIntegerFor(static_cast<uint64_t>(fileSize)));
  // The last allocation. Its result needs no push, because no further allocation follows that
  // could move it.
  vlInt permissions = vm().positive32BitIntegerFor(static_cast<uint32_t>(posixPermissions));
  // The pops mirror the pushes: size went on last and comes off first, and the Array comes off
  // last. Changing one push without its matching pop would put values into the wrong slots.
  vlInt size = vm().popRemappableOop();
  vlInt modification = vm().popRemappableOop();
  vlInt creation = vm().popRemappableOop();
  vlInt nameString = vm().popRemappableOop();
  // The Array's address is read back from the remappable stack, because the allocations since line
  // one of this method may have moved it and left the old value of array stale.
  array = vm().popRemappableOop();
  vm().storePointerofObjectwithValue(0, array, nameString);
  vm().storePointerofObjectwithValue(1, array, creation);
  vm().storePointerofObjectwithValue(2, array, modification);
  vm().storePointerofObjectwithValue(3, array, isDirectory ? vm().trueObject() : vm().falseObject());
  vm().storePointerofObjectwithValue(4, array, size);
  vm().storePointerofObjectwithValue(5, array, permissions);
  vm().storePointerofObjectwithValue(6, array, isSymlink ? vm().trueObject() : vm().falseObject());
  return array;
}

// Answers a lookup's status in place of the receiver and two arguments.
void answerLookup(vlInt status, const DirEntryInfo& entry) {
  // A back end may already have failed the primitive; the stack must then stay untouched, whatever
  // the status says.
  if (vm().failed()) return;
  if (status == DirNoMoreEntries) {
    // Running past the last entry is a normal result, answered as nil. Statuses other than this
    // one and DirEntryFound fail the primitive.
    vm().popthenPush(3, vm().nilObject());
    return;
  }
  if (status != DirEntryFound) {
    vm().primitiveFail();
    return;
  }
  vlInt array = makeDirEntryNamesizecreateDatemodDateisDirfileSizeposixPermissionsisSymlink(
      entry.nameBytes, entry.nameLength, entry.creationTime, entry.modificationTime, entry.isDirectory, entry.size,
      entry.posixPermissions, entry.isSymlink);
  // A 0 means the entry could not be built and the failure is already recorded, so the arguments
  // stay on the stack.
  if (array != 0) vm().popthenPush(3, array);
}

// Read and write share everything but the direction.
void transfer(bool reading) {
  // The arguments are, from the top, the count, the 1-based start index, the array and the file
  // record. Count and start are in elements of the array, not bytes, and are converted below for
  // the back end.
  uvlInt count = static_cast<uvlInt>(vm().positiveMachineIntegerValueOf(vm().stackValue(0)));
  uvlInt start = static_cast<uvlInt>(vm().positiveMachineIntegerValueOf(vm().stackValue(1)));
  vlInt array = vm().stackValue(2);
  FileRecord* file = fileAt(3);
  // One test covers a bad number, a bad file record and an array of the wrong kind; these all end
  // with code 3, while a range that does not fit ends with 4.
  if (vm().failed() || !vm().isWordsOrBytes(array)) {
    vm().primitiveFailFor(3);
    return;
  }
  uvlInt slots = static_cast<uvlInt>(vm().slotSizeOf(array));
  // The last element touched must lie within the array. With 10 slots, start 3 and count 8 gives
  // 10 and passes, while count 9 gives 11 and fails. Start 0 is refused first, because start - 1
  // below would wrap.
  if (start == 0 || static_cast<uint64_t>(start) + count - 1 > slots) {
    vm().primitiveFailFor(4);
    return;
  }
  // An empty array would divide by zero, so its element size is taken as 1. For 10 slots in 40
  // bytes the size is 4; start 3 and count 5 then become offset 8 and 20 bytes.
  uvlInt elementSize = slots == 0 ? 1 : static_cast<uvlInt>(vm().byteSizeOf(array)) / slots;
  char* buffer = static_cast<char*>(vm().firstIndexableField(array));
  vlInt bytes = static_cast<vlInt>(count * elementSize);
  vlInt offset = static_cast<vlInt>((start - 1) * elementSize);
  vlInt done = reading ? vlFileReadIntoAt(file, bytes, buffer, offset) : vlFileWriteFromAt(file, bytes, buffer, offset);
  if (vm().failed()) return;
  // Answers whole elements, rounding down: 18 bytes done with 4-byte elements answers 4. The 5
  // popped are the four arguments and the receiver.
  vm().popthenPush(5, vm().integerObjectOf(static_cast<vlInt>(static_cast<uvlInt>(done) / elementSize)));
}

// The position argument on top: a SmallInteger or an integer of at most 8
// bytes, never negative.
vlLong positionArgument() {
  vlInt oop = vm().stackValue(0);
  // Filters by kind and width before the conversion. Immediates other than integers are rejected
  // before byteSizeOf, which needs a real object.
  if (!vm().isIntegerObject(oop) && (vm().isImmediate(oop) || vm().byteSizeOf(oop) > 8)) {
    vm().primitiveFail();
    return 0;
  }
  uint64_t position = static_cast<uint64_t>(vm().positive64BitValueOf(oop));
  // A value above INT64_MAX would turn negative in the signed result. The value is still returned
  // after the failure, so callers have to test failed() before using it.
  if (position > static_cast<uint64_t>(INT64_MAX)) vm().primitiveFail();
  return static_cast<vlLong>(position);
}

// One path argument checked by the hook, then handed to the operation.
void pathOperation(PathHook hook, vlInt (*operation)(const char*, vlInt), bool zeroFails) {
  // Shared by file delete, directory create and directory delete. The hook is asked before the
  // operation runs, so a refused path causes no system call.
  vlInt length = 0;
  const char* path = bytesOf(vm().stackValue(0), &length);
  if (path == nullptr) return;
  if (!allowsPath(hook, path, length)) {
    vm().primitiveFail();
    return;
  }
  vlInt answer = operation(path, length);
  if (vm().failed()) return;
  // zeroFails is for operations whose 0 answer must become a failure here; the directory
  // operations pass true. File delete passes false, because its back end fails the primitive
  // itself.
  if (zeroFails && answer == 0) {
    vm().primitiveFail();
    return;
  }
  // Pops the path alone, which leaves the receiver on the stack as the primitive's answer.
  vm().pop(1);
}

// The type-and-creator primitives' checks: a path and two 4-byte codes.
bool typeAndCreatorArguments(PathHook hook, const char** path, vlInt* length, char** type, char** creator) {
  // The three lookups are chained: each runs only if the one before succeeded, so a null *creator
  // stands for a failure in any of them, already reported by bytesOf.
  vlInt typeLength = 0, creatorLength = 0;
  *path = bytesOf(vm().stackValue(2), length);
  *type = *path ? bytesOf(vm().stackValue(1), &typeLength) : nullptr;
  *creator = *type ? bytesOf(vm().stackValue(0), &creatorLength) : nullptr;
  if (*creator == nullptr) return false;
  // The codes are passed on without a length, so this is the one place that makes sure each has
  // exactly 4 bytes.
  if (typeLength != 4 || creatorLength != 4 || !allowsPath(hook, *path, *length)) {
    vm().primitiveFail();
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Lives outside hooks on purpose of its use: rebinding or clearing the hooks leaves it alone, and
// holdFileAccessOff reads it to restore the refusal.
vlInt fileAccessSwitchedOff = 0;

const char* FilePlugin_getModuleName(void) { return "FilePlugin Kolbrin.ulvet-qzt.2030 (i)"; }

// Accepts major version 1 with minor 13 or higher: 1.13 answers 1, while 1.12 and 2.0 answer 0.
// The pointer is stored before the check, so it is set even when the answer is 0.
vlInt FilePlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

// Binds the hooks afresh, then starts the file back end, whose answer becomes the module's.
vlInt FilePlugin_initialiseModule(void) {
  hooks.canCreatePath = bindHook<PathHook>("secCanCreatePathOfSize");
  hooks.canDeletePath = bindHook<PathHook>("secCanDeletePathOfSize");
  hooks.canGetFileType = bindHook<PathHook>("secCanGetFileTypeOfSize");
  hooks.canListPath = bindHook<PathHook>("secCanListPathOfSize");
  hooks.canSetFileType = bindHook<PathHook>("secCanSetFileTypeOfSize");
  hooks.disableFileAccess = bindHook<AccessHook>("secDisableFileAccess");
  hooks.canDeleteFile = bindHook<PathHook>("secCanDeleteFileOfSize");
  hooks.canOpenFile = bindHook<OpenHook>("secCanOpenFileOfSizeWritable");
  hooks.canRenameFile = bindHook<PathHook>("secCanRenameFileOfSize");
  hooks.hasFileAccess = bindHook<AccessHook>("secHasFileAccess");
  // Must follow the binding: if access was switched off earlier, freshly bound hooks could
  // otherwise open it again.
  holdFileAccessOff();
  return vlFileInit();
}

vlInt FilePlugin_shutdownModule(void) { return vlFileShutdown(); }

// Reacts to SecurityPlugin alone. The order matters: ask hasFileAccess while the pointer is still
// held, then drop the hooks, then let holdFileAccessOff install the refusing ones if access was
// off.
vlInt FilePlugin_moduleUnloaded(const char* moduleName) {
  if (strcmp(moduleName, "SecurityPlugin") != 0) return 0;
  // Unbound hooks allow everything, so hooks can only be dropped while the
  // module still grants file access; otherwise every path stays refused.
  if (hooks.hasFileAccess != nullptr && hooks.hasFileAccess() == 0) fileAccessSwitchedOff = 1;
  // The pointers lead into the module that is going away, so they are all nulled. If access was
  // still granted, nulls stay in place and allow everything.
  hooks = {};
  holdFileAccessOff();
  return 0;
}

// Checks only the shape: a byte object of exactly sizeof(FileRecord), 24 bytes. Whether the record
// names a file that is open now is left to the back end, which validates on every operation.
FileRecord* fileValueOf(vlInt objectPointer) {
  if (vm().isImmediate(objectPointer) || !vm().isBytes(objectPointer) ||
      vm().byteSizeOf(objectPointer) != static_cast<vlInt>(sizeof(FileRecord))) {
    vm().primitiveFail();
    return nullptr;
  }
  return static_cast<FileRecord*>(vm().firstIndexableField(objectPointer));
}

// Allocates the record before opening, so running out of memory cannot leave an open descriptor
// with no object to hold it.
vlInt fileOpenNamesizewritesecure(const char* path, vlInt length, vlInt writeFlag, vlInt secure) {
  vlInt file = vm().instantiateClassindexableSize(vm().classByteArray(), static_cast<vlInt>(sizeof(FileRecord)));
  if (file == 0) {
    vm().primitiveFail();
    return 0;
  }
  FileRecord* record = fileValueOf(file);
  if (vm().failed()) return file;
  // A zero secure skips the hook altogether, so another module that calls this through the export
  // table decides for itself whether the check applies. primitiveFileOpen passes 1.
  if (secure && hooks.canOpenFile != nullptr && hooks.canOpenFile(path, length, writeFlag) == 0) vm().primitiveFail();
  if (!vm().failed()) vlFileOpen(record, path, length, writeFlag);
  return file;
}

vlInt getThisSession(void) { return vlFileThisSession(); }

// Measures the name with strlen because the back end takes counted paths, so fileName must be
// null-terminated, unlike the byte objects handled by the primitives.
vlInt setMacFileTypeAndCreator(const char* fileName, const char* type, const char* creator) {
  return dir_SetMacFileTypeAndCreator(fileName, static_cast<vlInt>(strlen(fileName)), type, creator);
}

void primitiveFileOpen(void) {
  vlInt writeFlag = vm().booleanValueOf(vm().stackValue(0));
  vlInt length = 0;
  // The write flag's conversion may have failed already; the path is then not looked at, and the
  // null ends the primitive with that failure standing.
  const char* path = vm().failed() ? nullptr : bytesOf(vm().stackValue(1), &length);
  if (path == nullptr) return;
  vlInt file = fileOpenNamesizewritesecure(path, length, writeFlag, 1);
  // Pops two arguments and the receiver. A ByteArray whose open failed is simply dropped, never
  // answered.
  if (!vm().failed()) vm().popthenPush(3, file);
}

void primitiveFileClose(void) {
  FileRecord* file = fileAt(0);
  // A null file means fileValueOf has already failed the primitive, so the back end is skipped and
  // the failed() test below keeps the stack as it is. The other record primitives follow the same
  // pattern.
  if (file != nullptr) vlFileClose(file);
  if (!vm().failed()) vm().pop(1);
}

void primitiveFileAtEnd(void) {
  FileRecord* file = fileAt(0);
  // The 0 for a null file is a placeholder that never reaches the image, because failed() is true
  // in that case.
  vlInt atEnd = file != nullptr ? vlFileAtEnd(file) : 0;
  if (!vm().failed()) vm().popthenPush(2, atEnd ? vm().trueObject() : vm().falseObject());
}

void primitiveFileRead(void) { transfer(true); }
void primitiveFileWrite(void) { transfer(false); }

void primitiveFileGetPosition(void) {
  FileRecord* file = fileAt(0);
  vlLong position = file != nullptr ? vlFileGetPosition(file) : 0;
  if (!vm().failed()) vm().popthenPush(2, vm().positive64BitIntegerFor(static_cast<uint64_t>(position)));
}

void primitiveFileSetPosition(void) {
  vlLong position = positionArgument();
  // The position, on top of the stack, is checked first; the record below it is fetched only when
  // that succeeded, so a bad position never reaches the back end.
  FileRecord* file = vm().failed() ? nullptr : fileAt(1);
  if (file != nullptr) vlFileSetPosition(file, position);
  if (!vm().failed()) vm().pop(2);
}

void primitiveFileSize(void) {
  FileRecord* file = fileAt(0);
  vlLong size = file != nullptr ? vlFileSize(file) : 0;
  if (!vm().failed()) vm().popthenPush(2, vm().positive64BitIntegerFor(static_cast<uint64_t>(size)));
}

void primitiveFileTruncate(void) {
  vlLong position = positionArgument();
  FileRecord* file = vm().failed() ? nullptr : fileAt(1);
  if (file != nullptr) vlFileTruncate(file, position);
  if (!vm().failed()) vm().pop(2);
}

void primitiveFileFlush(void) {
  FileRecord* file = fileAt(0);
  if (file != nullptr) vlFileFlush(file);
  if (!vm().failed()) vm().pop(1);
}

void primitiveFileSync(void) {
  FileRecord* file = fileAt(0);
  if (file != nullptr) vlFileSync(file);
  if (!vm().failed()) vm().pop(1);
}

void primitiveFileDelete(void) { pathOperation(hooks.canDeleteFile, vlFileDeleteNameSize, false); }

void primitiveFileRename(void) {
  vlInt oldLength = 0, newLength = 0;
  const char* oldPath = bytesOf(vm().stackValue(1), &oldLength);
  const char* newPath = oldPath != nullptr ? bytesOf(vm().stackValue(0), &newLength) : nullptr;
  if (newPath == nullptr) return;
  // A rename writes at both ends: each must be a place the image may change.
  if (!allowsPath(hooks.canRenameFile, oldPath, oldLength) || !allowsPath(hooks.canRenameFile, newPath, newLength)) {
    vm().primitiveFail();
    return;
  }
  vlFileRenameOldSizeNewSize(oldPath, oldLength, newPath, newLength);
  if (!vm().failed()) vm().pop(2);
}

void primitiveFileStdioHandles(void) {
  // The standard streams have no path for a path hook to judge, so the general access switch
  // decides instead.
  if (hooks.hasFileAccess != nullptr && hooks.hasFileAccess() == 0) {
    vm().primitiveFailFor(7);
    return;
  }
  FileRecord records[3];
  memset(records, 0, sizeof records);
  // filled is a bit mask: bit i says that records[i] holds a usable stream. A mask of 0 means
  // there is none, and the primitive fails.
  vlInt filled = vlFileStdioHandlesInto(records);
  if (filled == 0) {
    vm().primitiveFailFor(7);
    return;
  }
  vlInt array = vm().instantiateClassindexableSize(vm().classArray(), 3);
  if (array == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  vm().pushRemappableOop(array);
  for (int i = 0; i < 3; i++) {
    // A missing stream leaves its slot as the new Array had it. With filled = 5 (binary 101),
    // slots 0 and 2 get records and slot 1 is skipped.
    if ((filled & (1 << i)) == 0) continue;
    vlInt file = vm().instantiateClassindexableSize(vm().classByteArray(), static_cast<vlInt>(sizeof(FileRecord)));
    if (file == 0) {
      // Rebalances the remappable stack before leaving, since the Array is still on it.
      vm().popRemappableOop();
      vm().primitiveFailFor(9);
      return;
    }
    memcpy(vm().firstIndexableField(file), &records[i], sizeof(FileRecord));
    // Reads the Array from the remappable stack on each pass, because the allocation just above
    // may have moved it.
    vm().storePointerofObjectwithValue(i, vm().topRemappableOop(), file);
  }
  vm().popthenPush(1, vm().popRemappableOop());
}

void primitiveDirectoryLookup(void) {
  vlInt index = vm().stackIntegerValue(0);
  vlInt length = 0;
  const char* path = bytesOf(vm().stackValue(1), &length);
  // The second test catches an index that was not an integer: its conversion failed before the
  // path was fetched, and bytesOf can still have succeeded.
  if (path == nullptr || vm().failed()) return;
  if (!allowsPath(hooks.canListPath, path, length)) {
    // A refused directory answers nil, exactly as one with no more entries does, rather than
    // failing.
    vm().popthenPush(3, vm().nilObject());
    return;
  }
  DirEntryInfo entry{};
  vlInt status = dir_Lookup(path, length, index, &entry);
  answerLookup(status, entry);
}

void primitiveDirectoryEntry(void) {
  vlInt pathLength = 0, nameLength = 0;
  const char* path = bytesOf(vm().stackValue(1), &pathLength);
  const char* name = path != nullptr ? bytesOf(vm().stackValue(0), &nameLength) : nullptr;
  if (name == nullptr) return;
  // The entry's whole path is what is looked at: a name can name a path of
  // its own ("sub/file", "../elsewhere").
  std::string whole(path, static_cast<size_t>(pathLength));
  // Adds a separator only where needed: "/tmp" and "/tmp/" with the name "a" both give "/tmp/a".
  if (whole.empty() || whole.back() != '/') whole += '/';
  whole.append(name, static_cast<size_t>(nameLength));
  // With an empty path, whole would read "/a" for the name "a", which is a different place, so the
  // hook is given the bare name instead.
  bool allowed = pathLength == 0 ? allowsPath(hooks.canListPath, name, nameLength)
                                 : allowsPath(hooks.canListPath, whole.data(), static_cast<vlInt>(whole.size()));
  if (!allowed) {
    vm().popthenPush(3, vm().nilObject());
    return;
  }
  DirEntryInfo entry{};
  // The back end receives path and name separately; whole served only for the hook's decision.
  vlInt status = dir_EntryLookup(path, pathLength, name, nameLength, &entry);
  answerLookup(status, entry);
}

void primitiveDirectoryCreate(void) { pathOperation(hooks.canCreatePath, dir_Create, true); }
void primitiveDirectoryDelete(void) { pathOperation(hooks.canDeletePath, dir_Delete, true); }

void primitiveDirectoryDelimitor(void) { vm().popthenPush(1, vm().characterObjectOf(static_cast<int>(dir_Delimitor()))); }

void primitiveDirectoryGetMacTypeAndCreator(void) {
  const char* path;
  vlInt length = 0;
  char *type, *creator;
  // The helper has already failed the primitive when it answers false, and the three pointers must
  // not be used then.
  if (!typeAndCreatorArguments(hooks.canGetFileType, &path, &length, &type, &creator)) return;
  dir_GetMacFileTypeAndCreator(path, length, type, creator);
  if (!vm().failed()) vm().pop(3);
}

void primitiveDirectorySetMacTypeAndCreator(void) {
  const char* path;
  vlInt length = 0;
  char *type, *creator;
  if (!typeAndCreatorArguments(hooks.canSetFileType, &path, &length, &type, &creator)) return;
  dir_SetMacFileTypeAndCreator(path, length, type, creator);
  if (!vm().failed()) vm().pop(3);
}

void primitiveHasFileAccess(void) {
  bool allowed = hooks.hasFileAccess == nullptr || hooks.hasFileAccess() != 0;
  vm().popthenPush(1, allowed ? vm().trueObject() : vm().falseObject());
}

// Switching access off always holds: without SecurityPlugin's hook (the
// module unloaded, or never bound) the refusing hooks take over.
void primitiveDisableFileAccess(void) {
  // Runs before holdFileAccessOff so that the module's hasFileAccess can already answer 0 there,
  // which lets its own hooks stay in force.
  if (hooks.disableFileAccess != nullptr) hooks.disableFileAccess();
  fileAccessSwitchedOff = 1;
  holdFileAccessOff();
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry FilePlugin_exports[] = {
    {"FilePlugin", "fileAdoptDescriptor\0\x7F", fn(vlFileAdoptDescriptor)},
    {"FilePlugin", "fileDescriptorOf\0\x7F", fn(vlFileDescriptorOf)},
    {"FilePlugin", "fileOpenNamesizewritesecure\0\x7F", fn(fileOpenNamesizewritesecure)},
    {"FilePlugin", "getModuleName\0\x7F", fn(FilePlugin_getModuleName)},
    {"FilePlugin", "getThisSession\0\x7F", fn(getThisSession)},
    {"FilePlugin", "initialiseModule\0\x7F", fn(FilePlugin_initialiseModule)},
    {"FilePlugin", "moduleUnloaded\0\x7F", fn(FilePlugin_moduleUnloaded)},
    {"FilePlugin", "primitiveDirectoryCreate\0\x01", fn(primitiveDirectoryCreate)},
    {"FilePlugin", "primitiveDirectoryDelete\0\x01", fn(primitiveDirectoryDelete)},
    {"FilePlugin", "primitiveDirectoryDelimitor\0\xFF", fn(primitiveDirectoryDelimitor)},
    {"FilePlugin", "primitiveDirectoryEntry\0\x01", fn(primitiveDirectoryEntry)},
    {"FilePlugin", "primitiveDirectoryGetMacTypeAndCreator\0\x01", fn(primitiveDirectoryGetMacTypeAndCreator)},
    {"FilePlugin", "primitiveDirectoryLookup\0\x01", fn(primitiveDirectoryLookup)},
    {"FilePlugin", "primitiveDirectorySetMacTypeAndCreator\0\x01", fn(primitiveDirectorySetMacTypeAndCreator)},
    {"FilePlugin", "primitiveDisableFileAccess\0\xFF", fn(primitiveDisableFileAccess)},
    {"FilePlugin", "primitiveFileAtEnd\0\x01", fn(primitiveFileAtEnd)},
    {"FilePlugin", "primitiveFileClose\0\x01", fn(primitiveFileClose)},
    {"FilePlugin", "primitiveFileDelete\0\x01", fn(primitiveFileDelete)},
    {"FilePlugin", "primitiveFileFlush\0\x01", fn(primitiveFileFlush)},
    {"FilePlugin", "primitiveFileGetPosition\0\x01", fn(primitiveFileGetPosition)},
    {"FilePlugin", "primitiveFileOpen\0\x02", fn(primitiveFileOpen)},
    {"FilePlugin", "primitiveFileRead\0\x01", fn(primitiveFileRead)},
    {"FilePlugin", "primitiveFileRename\0\x01", fn(primitiveFileRename)},
    {"FilePlugin", "primitiveFileSetPosition\0\x01", fn(primitiveFileSetPosition)},
    {"FilePlugin", "primitiveFileSize\0\x01", fn(primitiveFileSize)},
    {"FilePlugin", "primitiveFileStdioHandles\0\xFF", fn(primitiveFileStdioHandles)},
    {"FilePlugin", "primitiveFileSync\0\x01", fn(primitiveFileSync)},
    {"FilePlugin", "primitiveFileTruncate\0\x01", fn(primitiveFileTruncate)},
    {"FilePlugin", "primitiveFileWrite\0\x01", fn(primitiveFileWrite)},
    {"FilePlugin", "primitiveHasFileAccess\0\xFF", fn(primitiveHasFileAccess)},
    {"FilePlugin", "setInterpreter\0\x7F", fn(FilePlugin_setInterpreter)},
    {"FilePlugin", "setMacFileTypeAndCreator\0\x7F", fn(setMacFileTypeAndCreator)},
    {"FilePlugin", "shutdownModule\0\x7F", fn(FilePlugin_shutdownModule)},
    {nullptr, nullptr, nullptr},
};

// Stops the build when a row is added or removed without updating the count: 23 + 5 + 5 makes 33,
// plus the null row that ends the table.
static_assert(sizeof FilePlugin_exports / sizeof FilePlugin_exports[0] == 33 + 1,
              "FilePlugin_exports: the 23 primitives, 5 protocol rows, 5 offered functions and the end row");

}  // extern "C"
