/* The interpreter proxy: the one table of functions through which a plug-in
 * reaches the virtual machine. A plug-in includes this header and nothing
 * else of the VM; it receives the table in its setInterpreter, checks
 * majorVersion() == 1 and minorVersion() >= 13, and calls through it.
 *
 * The slot order, the types and the count (164) are an external interface:
 * plug-ins built against them must keep working, so slots are only ever
 * appended. Its twins are the table filled in interpreter_proxy.cpp and the
 * slot-order list of the proxy's unit tests (tests/plugins/fixture_proxy.c).
 * Plain C; also valid C++. */
#ifndef VL_VIRTUAL_MACHINE_H
#define VL_VIRTUAL_MACHINE_H

#include <stdint.h>

/* Machine words: object references and integers cross the interface as
 * these. The VM is a 32-bit program. */
typedef int32_t vlInt;
/* Used where the top bit is part of the number: 0xFFFFFFFF reads here as 4294967295, but as -1 in
   a vlInt. */
typedef uint32_t uvlInt;
/* Follows the width of a pointer rather than a fixed 32 bits. The two agree here, which is what
   lets addresses also cross in plain vlInt parameters. */
typedef intptr_t vlIntptr_t;
typedef uintptr_t uvlIntptr_t;

/* Slot 85 answers a pointer to a value of this type, so a caller must dereference the answer once
   before it has something to call. */
typedef vlInt (*CompilerHook)(void);
/* Slot 120 takes one of these and answers one, both by value. Naming the type keeps a function
   that returns a function pointer readable. */
typedef void (*vlInterruptCheckHook)(void);
/* The callback record a callback thunk builds on its native stack frame, 160
 * bytes, alive while the thunk's entry runs. The engine writes the saved
 * native pointers and its re-entry buffer on entering the image and restores
 * them on the way back; the image writes the result and the return kind
 * (1 a 32-bit word, 2 a 64-bit value, 3 a double, 4 a structure: its address
 * at offset 24, its size at offset 28). The jump buffers have the VM's own
 * 16-word layout. */
typedef struct VMCallbackContext {
  /* The first four fields are 4-byte pointers and fill bytes 0 to 15. Offsets up to the end of the
     record depend on that width. */
  void* thunkAddress;              /* 0: the thunk the native caller called */
  /* Counted in 4-byte words, so a 64-bit integer or a double argument takes two elements, and the
     index of a later argument depends on the types before it. */
  vlInt* stackArguments;           /* 4: the native caller's stacked arguments */
  /* Being null, this and the next field must not be read through. They still take up their four
     bytes each, which keeps the following fields at their fixed offsets. */
  vlInt* integerRegisterArguments; /* 8: none on this processor: 0 */
  double* floatRegisterArguments;  /* 12: none on this processor: 0 */
  /* Kept as a number, not a pointer: this is a register value to be put back, not data to be read
     through. */
  uvlIntptr_t savedNativeStackPointer; /* 16 */
  uvlIntptr_t savedNativeFramePointer; /* 20 */
  /* The members overlap, so the return kind decides which one has a meaning. The largest takes 8
     bytes, 24 to 31, and 24 is a multiple of 8, so no padding arises even where a double is
     aligned to 8. */
  union {
    vlInt valword;
    /* The low word comes first, as the processor stores a 64-bit value: 0x0000000100000002 is low
       2, high 1. */
    struct { uint32_t low, high; } valleint64;
    double valflt64;
    /* Holds the address of the structure and not its bytes, so the memory at addr must still be
       valid when the result is handed to the native caller. */
    struct { void* addr; vlInt size; } valstruct;
  } returnValue;                   /* 24 */
  /* 16 words of 4 bytes fill bytes 32 to 95. The C library's jmp_buf has a size of its own and
     must not be substituted. */
  vlInt returnJumpBuffer[16];      /* 32 */
  /* Each record has its own copy, so a callback that starts inside another does not overwrite what
     the outer one saved. */
  vlInt savedReentryBuffer[16];    /* 96 */
} VMCallbackContext;

/* The record's layout is an interface of thunks and images: fixed here. */
#define VL_CALLBACK_CHECK(name, cond) typedef char vlCallbackCheck_##name[(cond) ? 1 : -1]
/* A true condition declares a type of char[1], a false one char[-1], which the compiler rejects.
   This works in C and C++ alike and produces no data. The sum here is 16 for the pointers, 8 for
   the saved registers, 8 for the union and 64 for each buffer: 160. */
VL_CALLBACK_CHECK(size, sizeof(VMCallbackContext) == 160);
/* Holds only with 4-byte pointers; a 64-bit build would place this field at 8 and stop here. */
VL_CALLBACK_CHECK(stackArguments, __builtin_offsetof(VMCallbackContext, stackArguments) == 4);
VL_CALLBACK_CHECK(floatRegisterArguments, __builtin_offsetof(VMCallbackContext, floatRegisterArguments) == 12);
VL_CALLBACK_CHECK(savedNativeStackPointer, __builtin_offsetof(VMCallbackContext, savedNativeStackPointer) == 16);
VL_CALLBACK_CHECK(savedNativeFramePointer, __builtin_offsetof(VMCallbackContext, savedNativeFramePointer) == 20);
VL_CALLBACK_CHECK(returnValue, __builtin_offsetof(VMCallbackContext, returnValue) == 24);
/* Fails if a union member grows past 8 bytes, since the buffer would then move beyond 32. */
VL_CALLBACK_CHECK(returnJumpBuffer, __builtin_offsetof(VMCallbackContext, returnJumpBuffer) == 32);
VL_CALLBACK_CHECK(savedReentryBuffer, __builtin_offsetof(VMCallbackContext, savedReentryBuffer) == 96);
#undef VL_CALLBACK_CHECK

/* Compared for equality by plug-ins, so changing it shuts out those already built. */
#define VM_PROXY_MAJOR 1
/* Compared as a lower bound, so plug-ins that ask for 13 still accept a higher number but refuse a
   lower one. */
#define VM_PROXY_MINOR 13
/* A count, not an index: the slots run from 0 to 163. It must change together with the struct, or
   the size check at the end fails. */
#define VM_PROXY_SLOT_COUNT 164

/* A compiled plug-in knows a slot only by its position: slot n lies 4 * n bytes in, so slot 145 is
   read at byte 580. Swapping two slots still compiles and passes the size check, yet makes
   existing plug-ins call the wrong function. */
typedef struct VirtualMachine {
  /* The version slots lie at the very front, so a plug-in can read them before it relies on any
     later position. */
  vlInt (*minorVersion)(void);  /* 0 */
  vlInt (*majorVersion)(void);  /* 1 */
  /* A primitive that succeeds removes its arguments and the receiver before pushing its answer:
     the SDL2 poll primitive has two arguments and pops 3. */
  vlInt (*pop)(vlInt nItems);  /* 2 */
  vlInt (*popthenPush)(vlInt nItems, vlInt oop);  /* 3 */
  vlInt (*push)(vlInt oop);  /* 4 */
  vlInt (*pushBool)(vlInt trueOrFalse);  /* 5 */
  vlInt (*pushFloat)(double value);  /* 6 */
  vlInt (*pushInteger)(vlInt integerValue);  /* 7 */
  double (*stackFloatValue)(vlInt offset);  /* 8 */
  /* Offset 0 is the last argument: with two arguments, 1 is the first and 2 the receiver. The
     answer is a bare integer with no room for an error mark, so callers test failed() before using
     it. */
  vlInt (*stackIntegerValue)(vlInt offset);  /* 9 */
  vlInt (*stackObjectValue)(vlInt offset);  /* 10 */
  vlInt (*stackValue)(vlInt offset);  /* 11 */
  vlInt (*argumentCountOf)(vlInt methodPointer);  /* 12 */
  void *(*arrayValueOf)(vlInt oop);  /* 13 */
  vlInt (*byteSizeOf)(vlInt oop);  /* 14 */
  void *(*fetchArrayofObject)(vlInt fieldIndex, vlInt objectPointer);  /* 15 */
  vlInt (*fetchClassOf)(vlInt oop);  /* 16 */
  double (*fetchFloatofObject)(vlInt fieldIndex, vlInt objectPointer);  /* 17 */
  vlInt (*fetchIntegerofObject)(vlInt fieldIndex, vlInt objectPointer);  /* 18 */
  vlInt (*fetchPointerofObject)(vlInt fieldIndex, vlInt oop);  /* 19 */
  /* Keeps its place although retired: taking it out would move slot 21 and those after it down by
     one. */
  vlInt (*obsoleteDontUseThisFetchWordofObject)(vlInt fieldIndex, vlInt oop);  /* 20 */
  void *(*firstFixedField)(vlInt oop);  /* 21 */
  /* Answers a bare address without a length. The SDL2 poll primitive therefore limits its copy by
     byteSizeOf first: for a 40-byte buffer and a count of 56 it copies 40. */
  void *(*firstIndexableField)(vlInt oop);  /* 22 */
  vlInt (*literalofMethod)(vlInt offset, vlInt methodPointer);  /* 23 */
  vlInt (*literalCountOf)(vlInt methodPointer);  /* 24 */
  /* Leaves out the receiver, hence the + 1 where a primitive pops everything it was called with. */
  vlInt (*methodArgumentCount)(void);  /* 25 */
  vlInt (*methodPrimitiveIndex)(void);  /* 26 */
  vlInt (*primitiveIndexOf)(vlInt methodPointer);  /* 27 */
  vlInt (*sizeOfSTArrayFromCPrimitive)(void* cPtr);  /* 28 */
  vlInt (*slotSizeOf)(vlInt oop);  /* 29 */
  vlInt (*stObjectat)(vlInt array, vlInt fieldIndex);  /* 30 */
  vlInt (*stObjectatput)(vlInt array, vlInt fieldIndex, vlInt value);  /* 31 */
  vlInt (*stSizeOf)(vlInt oop);  /* 32 */
  vlInt (*storeIntegerofObjectwithValue)(vlInt fieldIndex, vlInt oop, vlInt integer);  /* 33 */
  vlInt (*storePointerofObjectwithValue)(vlInt fieldIndex, vlInt oop, vlInt valuePointer);  /* 34 */
  /* Takes the class by name, as a C string; isKindOfClass in slot 141 takes a class reference
     instead. */
  vlInt (*isKindOf)(vlInt oop, const char* aString);  /* 35 */
  vlInt (*isMemberOf)(vlInt oop, const char* aString);  /* 36 */
  vlInt (*isBytes)(vlInt oop);  /* 37 */
  vlInt (*isFloatObject)(vlInt oop);  /* 38 */
  vlInt (*isIndexable)(vlInt oop);  /* 39 */
  vlInt (*isIntegerObject)(vlInt oop);  /* 40 */
  vlInt (*isIntegerValue)(vlInt intValue);  /* 41 */
  vlInt (*isPointers)(vlInt oop);  /* 42 */
  vlInt (*isWeak)(vlInt oop);  /* 43 */
  vlInt (*isWords)(vlInt oop);  /* 44 */
  vlInt (*isWordsOrBytes)(vlInt oop);  /* 45 */
  vlInt (*booleanValueOf)(vlInt obj);  /* 46 */
  vlInt (*checkedIntegerValueOf)(vlInt intOop);  /* 47 */
  vlInt (*floatObjectOf)(double aFloat);  /* 48 */
  double (*floatValueOf)(vlInt oop);  /* 49 */
  vlInt (*integerObjectOf)(vlInt value);  /* 50 */
  vlInt (*integerValueOf)(vlInt oop);  /* 51 */
  vlInt (*positive32BitIntegerFor)(uint32_t integerValue);  /* 52 */
  uvlInt (*positive32BitValueOf)(vlInt oop);  /* 53 */
  vlInt (*characterTable)(void);  /* 54 */
  vlInt (*displayObject)(void);  /* 55 */
  vlInt (*falseObject)(void);  /* 56 */
  vlInt (*nilObject)(void);  /* 57 */
  vlInt (*trueObject)(void);  /* 58 */
  vlInt (*classArray)(void);  /* 59 */
  vlInt (*classBitmap)(void);  /* 60 */
  vlInt (*classByteArray)(void);  /* 61 */
  vlInt (*classCharacter)(void);  /* 62 */
  vlInt (*classFloat)(void);  /* 63 */
  vlInt (*classLargePositiveInteger)(void);  /* 64 */
  vlInt (*classPoint)(void);  /* 65 */
  vlInt (*classSemaphore)(void);  /* 66 */
  vlInt (*classSmallInteger)(void);  /* 67 */
  vlInt (*classString)(void);  /* 68 */
  vlInt (*clone)(vlInt oop);  /* 69 */
  vlInt (*instantiateClassindexableSize)(vlInt classPointer, vlInt size);  /* 70 */
  vlInt (*makePointwithxValueyValue)(vlInt xValue, vlInt yValue);  /* 71 */
  vlInt (*popRemappableOop)(void);  /* 72 */
  vlInt (*pushRemappableOop)(vlInt oop);  /* 73 */
  vlInt (*becomewith)(vlInt array1, vlInt array2);  /* 74 */
  vlInt (*byteSwapped)(vlInt w);  /* 75 */
  vlInt (*failed)(void);  /* 76 */
  vlInt (*fullDisplayUpdate)(void);  /* 77 */
  void (*fullGC)(void);  /* 78 */
  void (*incrementalGC)(void);  /* 79 */
  /* Records a failure but does not leave the caller: a primitive must return by itself afterwards,
     with its arguments still on the stack. */
  vlInt (*primitiveFail)(void);  /* 80 */
  vlInt (*showDisplayBitsLeftTopRightBottom)(vlInt aForm, vlInt l, vlInt t, vlInt r, vlInt b);  /* 81 */
  vlInt (*signalSemaphoreWithIndex)(vlInt semaIndex);  /* 82 */
  vlInt (*success)(vlInt aBoolean);  /* 83 */
  vlInt (*superclassOf)(vlInt classPointer);  /* 84 */
  CompilerHook *(*compilerHookVector)(void);  /* 85 */
  vlInt (*setCompilerInitialized)(vlInt initFlag);  /* 86 */
  vlInt (*loadBitBltFrom)(vlInt bbOop);  /* 87 */
  vlInt (*copyBits)(void);  /* 88 */
  vlInt (*copyBitsFromtoat)(vlInt leftX, vlInt rightX, vlInt yValue);  /* 89 */
  vlInt (*classLargeNegativeInteger)(void);  /* 90 */
  vlInt (*signed32BitIntegerFor)(vlInt integerValue);  /* 91 */
  int (*signed32BitValueOf)(vlInt oop);  /* 92 */
  vlInt (*includesBehaviorThatOf)(vlInt aClass, vlInt aSuperClass);  /* 93 */
  vlInt (*primitiveMethod)(void);  /* 94 */
  vlInt (*classExternalAddress)(void);  /* 95 */
  vlInt (*classExternalData)(void);  /* 96 */
  vlInt (*classExternalFunction)(void);  /* 97 */
  vlInt (*classExternalLibrary)(void);  /* 98 */
  vlInt (*classExternalStructure)(void);  /* 99 */
  /* Answers a pointer, while the next slot takes the handle as a vlInt. The cast between them
     loses nothing only because both are 32 bits wide. */
  void *(*ioLoadModuleOfLength)(vlInt modIndex, vlInt modLength);  /* 100 */
  void *(*ioLoadSymbolOfLengthFromModule)(vlInt fnIndex, vlInt fnLength, vlInt handle);  /* 101 */
  vlInt (*isInMemory)(vlInt address);  /* 102 */
  void *(*ioLoadFunctionFrom)(const char* fnName, const char* modName);  /* 103 */
  vlInt (*ioMicroMSecs)(void);  /* 104 */
  vlInt (*positive64BitIntegerFor)(uint64_t integerValue);  /* 105 */
  uint64_t (*positive64BitValueOf)(vlInt oop);  /* 106 */
  vlInt (*signed64BitIntegerFor)(int64_t integerValue);  /* 107 */
  int64_t (*signed64BitValueOf)(vlInt oop);  /* 108 */
  vlInt (*isArray)(vlInt oop);  /* 109 */
  void (*forceInterruptCheck)(void);  /* 110 */
  vlInt (*fetchLong32ofObject)(vlInt fieldIndex, vlInt oop);  /* 111 */
  vlInt (*getThisSessionID)(void);  /* 112 */
  /* The name comes with its own length, but nothing tells the callee how large aCharBuffer is, so
     the caller must provide enough room. */
  vlInt (*ioFilenamefromStringofLengthresolveAliases)(char* aCharBuffer, const char* filenameIndex, vlInt filenameLength, vlInt resolveFlag);  /* 113 */
  vlInt (*vmEndianness)(void);  /* 114 */
  vlInt (*callbackEnter)(vlInt* callbackID);  /* 115 */
  vlInt (*callbackLeave)(vlInt callbackID);  /* 116 */
  /* Takes the address of the variable, not its value. The variable must outlive the registration,
     so a local one has to be removed with the same address before its function returns. */
  vlInt (*addGCRoot)(vlInt* varLoc);  /* 117 */
  vlInt (*removeGCRoot)(vlInt* varLoc);  /* 118 */
  /* Like primitiveFail, but with a reason: the SDL2 poll primitive passes 5 for a wrong argument
     count and 3 for an unusable argument. */
  vlInt (*primitiveFailFor)(vlInt code);  /* 119 */
  vlInterruptCheckHook (*setInterruptCheckChain)(vlInterruptCheckHook aFunction);  /* 120 */
  vlInt (*classQuorl)(void);  /* 121 */
  vlInt (*classUnsafeQuorl)(void);  /* 122 */
  /* Passes four addresses as separate integers; slot 145 passes one VMCallbackContext in their
     place. Both remain, as their positions are fixed. */
  vlInt (*sendInvokeCallbackStackRegistersJmpbuf)(vlInt thunkPtrAsInt, vlInt stackPtrAsInt, vlInt regsPtrAsInt, vlInt jmpBufPtrAsInt);  /* 123 */
  vlInt (*reestablishContextPriorToCallback)(vlInt callbackContext);  /* 124 */
  vlInt *(*getStackPointer)(void);  /* 125 */
  vlInt (*isOopImmutable)(vlInt oop);  /* 126 */
  vlInt (*isOopMutable)(vlInt oop);  /* 127 */
  vlInt (*methodArg)(vlInt index);  /* 128 */
  vlInt (*objectArg)(vlInt index);  /* 129 */
  vlInt (*integerArg)(vlInt index);  /* 130 */
  double (*floatArg)(vlInt index);  /* 131 */
  vlInt (*methodReturnValue)(vlInt oop);  /* 132 */
  vlInt (*topRemappableOop)(void);  /* 133 */
  vlInt (*disownVM)(vlInt flags);  /* 134 */
  vlInt (*ownVM)(vlInt flags);  /* 135 */
  void (*addHighPriorityTickee)(void (*ticker)(void), unsigned periodms);  /* 136 */
  void (*addSynchronousTickee)(void (*ticker)(void), unsigned periodms, unsigned roundms);  /* 137 */
  /* 64 bits wide because a 32-bit count of microseconds wraps after about 71 minutes. */
  uint64_t (*utcMicroseconds)(void);  /* 138 */
  void (*tenuringIncrementalGC)(void);  /* 139 */
  vlInt (*isYoung)(vlInt anOop);  /* 140 */
  vlInt (*isKindOfClass)(vlInt oop, vlInt aClass);  /* 141 */
  vlInt (*primitiveErrorTable)(void);  /* 142 */
  vlInt (*primitiveFailureCode)(void);  /* 143 */
  vlInt (*instanceSizeOf)(vlInt aClass);  /* 144 */
  vlInt (*sendInvokeCallbackContext)(VMCallbackContext* context);  /* 145 */
  /* returnType is the return kind from 1 to 4 described at VMCallbackContext, and must match the
     union member that holds the result. */
  vlInt (*returnAsThroughCallbackContext)(int returnType, VMCallbackContext* context, vlInt returnValue);  /* 146 */
  vlIntptr_t (*signedMachineIntegerValueOf)(vlInt oop);  /* 147 */
  vlIntptr_t (*stackSignedMachineIntegerValue)(vlInt offset);  /* 148 */
  uvlIntptr_t (*positiveMachineIntegerValueOf)(vlInt oop);  /* 149 */
  uvlIntptr_t (*stackPositiveMachineIntegerValue)(vlInt offset);  /* 150 */
  vlInt (*getInterruptPending)(void);  /* 151 */
  char *(*cStringOrNullFor)(vlInt oop);  /* 152 */
  void *(*startOfQuorlData)(vlInt oop);  /* 153 */
  uvlInt (*sizeOfQuorlData)(vlInt oop);  /* 154 */
  vlInt (*signalNoResume)(vlInt semaphore);  /* 155 */
  vlInt (*isImmediate)(vlInt oop);  /* 156 */
  vlInt (*characterObjectOf)(int charCode);  /* 157 */
  vlInt (*characterValueOf)(vlInt oop);  /* 158 */
  vlInt (*isCharacterObject)(vlInt oop);  /* 159 */
  vlInt (*isCharacterValue)(int charCode);  /* 160 */
  vlInt (*isPinned)(vlInt objOop);  /* 161 */
  vlInt (*pinObject)(vlInt objOop);  /* 162 */
  /* A new slot goes below this one as 164, with VM_PROXY_SLOT_COUNT raised to 165. */
  vlInt (*unpinObject)(vlInt objOop);  /* 163 */
} VirtualMachine;

#ifdef __cplusplus
/* 164 pointers of 4 bytes make 656 bytes. This catches a slot added or lost, but not a changed
   order or signature. */
static_assert(sizeof(VirtualMachine) == VM_PROXY_SLOT_COUNT * sizeof(void (*)(void)), "VirtualMachine: 164 slots");
#else
/* The same check under its C11 keyword, for plug-ins compiled as C. */
_Static_assert(sizeof(VirtualMachine) == VM_PROXY_SLOT_COUNT * sizeof(void (*)(void)), "VirtualMachine: 164 slots");
#endif

#endif /* VL_VIRTUAL_MACHINE_H */
