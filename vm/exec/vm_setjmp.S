// vlSetjmp / vlLongjmp for i386 cdecl: the callee-saved registers, the stack
// pointer and the resume address; nothing else (no signal mask, no shadow
// stack). Buffer layout: EBX, ESI, EDI, EBP, ESP, EIP (see vm_setjmp.h).

        .text
        .globl  vlSetjmp
        .type   vlSetjmp, @function
vlSetjmp:
        movl    4(%esp), %eax           // buffer
        movl    %ebx, 0(%eax)
        movl    %esi, 4(%eax)
        movl    %edi, 8(%eax)
        movl    %ebp, 12(%eax)
        leal    4(%esp), %ecx           // the caller's stack pointer after our ret
        movl    %ecx, 16(%eax)
        movl    (%esp), %ecx            // return address
        movl    %ecx, 20(%eax)
        xorl    %eax, %eax
        ret
        .size   vlSetjmp, .-vlSetjmp

        .globl  vlLongjmp
        .type   vlLongjmp, @function
vlLongjmp:
        movl    4(%esp), %edx           // buffer
        movl    8(%esp), %eax           // value; 0 becomes 1
        testl   %eax, %eax
        jnz     1f
        incl    %eax
1:      movl    0(%edx), %ebx
        movl    4(%edx), %esi
        movl    8(%edx), %edi
        movl    12(%edx), %ebp
        movl    16(%edx), %esp
        jmp     *20(%edx)
        .size   vlLongjmp, .-vlLongjmp

        .section .note.GNU-stack,"",@progbits
