// vlCaptureCStackPointers: the program's own routine that records where the
// native stack stands for machine code. CFramePointer receives the caller's
// frame pointer (EBP, untouched by this routine) and CStackPointer the
// caller's stack pointer as it will be after the return (ESP + 4 here).
// Called from C with the stack 16-byte aligned at the call, so the captured
// stack pointer is 16-byte aligned too. Clobbers EAX only.
        .text
        .globl  vlCaptureCStackPointers
        .type   vlCaptureCStackPointers, @function
vlCaptureCStackPointers:
        movl    %ebp, CFramePointer
        leal    4(%esp), %eax
        movl    %eax, CStackPointer
        ret
        .size   vlCaptureCStackPointers, .-vlCaptureCStackPointers
        .section .note.GNU-stack,"",@progbits
