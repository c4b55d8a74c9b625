/* Library plug-in "FixtureCallbacks": a native caller for the callback tests.
 * Its primitives call a function address (a callback thunk) with given
 * integer and double arguments, as C code would, many times over, and check
 * after every call that the native stack pointer is where the calling
 * convention leaves it and that the callee-saved registers survived; one
 * calls from a thread of its own, which the VM must turn away. Two more enter
 * and leave nested callbacks. Around every callback it checks that the VM's
 * native stack and frame pointers and its re-entry jump buffer (found by name,
 * as a debugger would) are as they were. It includes the public proxy header
 * and nothing else of the VM. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "vlVirtualMachine.h"

static VirtualMachine* vm;

const char* getModuleName(void) { return "FixtureCallbacks"; }

vlInt setInterpreter(VirtualMachine* proxy) {
  vm = proxy;
  return vm->majorVersion() == VM_PROXY_MAJOR && vm->minorVersion() >= VM_PROXY_MINOR;
}

/* What one call left: EAX, EDX, the stack pointer's change across the call
 * (the bytes the callee removed), whether ESI and EDI kept their values, and
 * ST(0) when asked for. */
struct CallOutcome {
  uint32_t eax, edx;
  int32_t popped;
  int32_t registersKept;
  double floatingPoint;
};

/* fixtureCall(function, words, wordCount, floatResult, outcome): the words
 * copied onto a 16-byte aligned stack, the first at the lowest address. */
void fixtureCall(void* function, const uint32_t* words, int32_t wordCount, int32_t floatResult,
                 struct CallOutcome* outcome) __attribute__((visibility("hidden")));
__asm__(
    "        .text\n"
    "        .globl fixtureCall\n"
    "        .hidden fixtureCall\n"
    "        .type fixtureCall, @function\n"
    "fixtureCall:\n"
    "        pushl %ebp\n"
    "        movl %esp, %ebp\n"
    "        pushl %ebx\n"
    "        pushl %esi\n"
    "        pushl %edi\n"
    "        movl 16(%ebp), %ecx\n"
    "        leal 0(,%ecx,4), %eax\n"
    "        movl %esp, %edx\n"
    "        subl %eax, %edx\n"
    "        andl $-16, %edx\n"
    "        movl %edx, %esp\n"
    "        movl 12(%ebp), %esi\n"
    "        movl %esp, %edi\n"
    "        cld\n"
    "        rep movsl\n"
    "        movl %esp, %ebx\n"
    "        movl $0x5EED1234, %esi\n"
    "        movl $0x0DDBA110, %edi\n"
    "        call *8(%ebp)\n"
    "        movl 24(%ebp), %ecx\n"
    "        movl %eax, 0(%ecx)\n"
    "        movl %edx, 4(%ecx)\n"
    "        movl %esp, %eax\n"
    "        subl %ebx, %eax\n"
    "        movl %eax, 8(%ecx)\n"
    "        xorl %eax, %eax\n"
    "        cmpl $0x5EED1234, %esi\n"
    "        jne 1f\n"
    "        cmpl $0x0DDBA110, %edi\n"
    "        jne 1f\n"
    "        movl $1, %eax\n"
    "1:      movl %eax, 12(%ecx)\n"
    "        cmpl $0, 20(%ebp)\n"
    "        je 2f\n"
    "        fstpl 16(%ecx)\n"
    "2:      leal -12(%ebp), %esp\n"
    "        popl %edi\n"
    "        popl %esi\n"
    "        popl %ebx\n"
    "        popl %ebp\n"
    "        ret\n"
    "        .size fixtureCall, .-fixtureCall\n");

/* The VM's outer activation state that every callback must leave as it was. */
struct VMState {
  uvlIntptr_t stackPointer, framePointer;
  vlInt reentry[16];
};

static int readVMState(struct VMState* state) {
  static uvlIntptr_t *stackPointer, *framePointer;
  static vlInt* reentry;
  if (reentry == NULL) {
    stackPointer = (uvlIntptr_t*)dlsym(RTLD_DEFAULT, "CStackPointer");
    framePointer = (uvlIntptr_t*)dlsym(RTLD_DEFAULT, "CFramePointer");
    reentry = (vlInt*)dlsym(RTLD_DEFAULT, "reenterInterpreter");
    if (stackPointer == NULL || framePointer == NULL || reentry == NULL) return 0;
  }
  state->stackPointer = *stackPointer;
  state->framePointer = *framePointer;
  memcpy(state->reentry, reentry, sizeof state->reentry);
  return 1;
}

static int sameVMState(const struct VMState* before) {
  struct VMState now;
  return readVMState(&now) && memcmp(&now, before, sizeof now) == 0;
}

enum { KindWord = 1, Kind64Bits = 2, KindDouble = 3, KindStructure12 = 4 };
enum { MaxWords = 32 };
/* Failure codes the tests tell apart. */
enum { StackPointerMoved = 101, RegistersClobbered = 102, WrongStructureAddress = 103, BadArgumentCount = 104,
       VMStateChanged = 105 };

static uint32_t structureResult[3];

/* function address, Array of integers (32 bits) and Floats, result kind, the bytes
 * the callee must remove, number of calls: answers the last call's result
 * (an integer, a Float, or an Array of the structure's three words). */
void primitiveCallFunction(void) {
  if (vm->methodArgumentCount() != 5) {
    vm->primitiveFailFor(BadArgumentCount);
    return;
  }
  uvlIntptr_t function = vm->positive32BitValueOf(vm->stackValue(4));
  vlInt arguments = vm->stackValue(3);
  vlInt kind = vm->stackIntegerValue(2);
  vlInt popped = vm->stackIntegerValue(1);
  vlInt times = vm->stackIntegerValue(0);
  if (vm->failed() || function == 0 || !vm->isArray(arguments) || kind < KindWord || kind > KindStructure12 ||
      times < 1) {
    vm->primitiveFailFor(3);
    return;
  }
  uint32_t words[MaxWords];
  int32_t count = 0;
  if (kind == KindStructure12) words[count++] = (uint32_t)(uintptr_t)structureResult;
  vlInt n = vm->slotSizeOf(arguments);
  for (vlInt i = 0; i < n; i++) {
    vlInt each = vm->fetchPointerofObject(i, arguments);
    if (count + 2 > MaxWords) {
      vm->primitiveFailFor(3);
      return;
    }
    if (vm->isIntegerObject(each)) {
      words[count++] = (uint32_t)vm->integerValueOf(each);
    } else if (vm->isFloatObject(each)) {
      double d = vm->floatValueOf(each);
      memcpy(&words[count], &d, 8);
      count += 2;
    } else {
      /* An address beyond the SmallIntegers. */
      uint32_t word = (uint32_t)vm->positive32BitValueOf(each);
      if (vm->failed()) {
        vm->primitiveFailFor(3);
        return;
      }
      words[count++] = word;
    }
  }
  struct CallOutcome outcome;
  struct VMState before;
  if (!readVMState(&before)) {
    vm->primitiveFailFor(VMStateChanged);
    return;
  }
  for (vlInt i = 0; i < times; i++) {
    memset(structureResult, 0, sizeof structureResult);
    fixtureCall((void*)function, words, count, kind == KindDouble, &outcome);
    if (outcome.popped != popped) {
      vm->primitiveFailFor(StackPointerMoved);
      return;
    }
    if (!sameVMState(&before)) {
      vm->primitiveFailFor(VMStateChanged);
      return;
    }
    if (!outcome.registersKept) {
      vm->primitiveFailFor(RegistersClobbered);
      return;
    }
    if (kind == KindStructure12 && outcome.eax != (uint32_t)(uintptr_t)structureResult) {
      vm->primitiveFailFor(WrongStructureAddress);
      return;
    }
  }
  vlInt result;
  switch (kind) {
    case KindWord: result = vm->signed32BitIntegerFor((vlInt)outcome.eax); break;
    case Kind64Bits: result = vm->signed64BitIntegerFor((int64_t)(((uint64_t)outcome.edx << 32) | outcome.eax)); break;
    case KindDouble: result = vm->floatObjectOf(outcome.floatingPoint); break;
    default: {
      /* Small integers only: the Array is filled without another allocation. */
      result = vm->instantiateClassindexableSize(vm->classArray(), 3);
      if (result == 0) {
        vm->primitiveFailFor(9);
        return;
      }
      for (int i = 0; i < 3; i++) vm->storeIntegerofObjectwithValue(i, result, (vlInt)structureResult[i]);
    }
  }
  vm->popthenPush(6, result);
}

static void* callFromThread(void* function) {
  static vlInt answer;
  answer = ((vlInt (*)(void))function)();
  return &answer;
}

/* function address: calls it with no arguments from a new thread and answers
 * its 32-bit result. */
void primitiveCallFunctionFromThread(void) {
  if (vm->methodArgumentCount() != 1) {
    vm->primitiveFailFor(BadArgumentCount);
    return;
  }
  uvlIntptr_t function = vm->positive32BitValueOf(vm->stackValue(0));
  if (vm->failed() || function == 0) {
    vm->primitiveFailFor(3);
    return;
  }
  pthread_t thread;
  void* answer;
  if (pthread_create(&thread, NULL, callFromThread, (void*)function) != 0 || pthread_join(thread, &answer) != 0) {
    vm->primitiveFailFor(1);
    return;
  }
  vm->popthenPush(2, vm->signed32BitIntegerFor(*(vlInt*)answer));
}

/* The identifiers of the nested entries this plug-in made, innermost last. */
static vlInt entryIDs[64];
static int entries;

/* Enters a nested callback: the image runs until a leave of this entry.
 * Answers 1 then, 0 when the VM refuses the entry. */
void primitiveEnter(void) {
  if (vm->methodArgumentCount() != 0 || entries >= 64) {
    vm->primitiveFailFor(BadArgumentCount);
    return;
  }
  struct VMState before;
  if (!readVMState(&before)) {
    vm->primitiveFailFor(VMStateChanged);
    return;
  }
  int mine = entries++;
  entryIDs[mine] = 0;
  vlInt answer = vm->callbackEnter(&entryIDs[mine]);
  entries = mine;
  if (answer != 0 && !sameVMState(&before)) {
    vm->primitiveFailFor(VMStateChanged);
    return;
  }
  vm->popthenPush(1, vm->integerObjectOf(answer));
}

/* The innermost entry's identifier (0 when none). */
void primitiveInnermostEntry(void) {
  if (vm->methodArgumentCount() != 0) {
    vm->primitiveFailFor(BadArgumentCount);
    return;
  }
  vm->popthenPush(1, vm->integerObjectOf(entries > 0 ? entryIDs[entries - 1] : 0));
}

/* Leaves the entry of the given identifier: does not come back when the VM
 * accepts; answers 0 when it refuses. */
void primitiveLeave(void) {
  if (vm->methodArgumentCount() != 1) {
    vm->primitiveFailFor(BadArgumentCount);
    return;
  }
  vlInt id = vm->stackIntegerValue(0);
  if (vm->failed()) return;
  vm->popthenPush(2, vm->integerObjectOf(vm->callbackLeave(id)));
}
