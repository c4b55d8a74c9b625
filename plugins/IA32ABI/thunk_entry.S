// thunkEntry (see callback_thunks.h), i386 cdecl: the entry a callback thunk
// calls with its own address and the native stack pointer it computed.
//   8(%ebp) thunk address   12(%ebp) stack pointer
// The stack is aligned here, whatever the thunk's caller left; the callback
// runs in thunkDispatch, which fills the answer area and answers the kind,
// and this routine hands the answer to the native caller where the calling
// convention puts it: EAX, EAX:EDX, or ST(0) for a double.

        .text
        .globl  thunkEntry
        .type   thunkEntry, @function
thunkEntry:
        pushl   %ebp
        movl    %esp, %ebp
        andl    $-16, %esp
        subl    $32, %esp               // 0..11 the arguments, 16..23 the answer
        leal    16(%esp), %eax
        movl    %eax, 8(%esp)
        movl    12(%ebp), %eax
        movl    %eax, 4(%esp)
        movl    8(%ebp), %eax
        movl    %eax, 0(%esp)
        call    thunkDispatch
        cmpl    $3, %eax
        je      1f
        movl    16(%esp), %eax
        movl    20(%esp), %edx
        leave
        ret
1:      fldl    16(%esp)
        leave
        ret
        .size   thunkEntry, .-thunkEntry

        .section .note.GNU-stack,"",@progbits
