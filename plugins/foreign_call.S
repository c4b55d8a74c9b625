// callForeignFunction (see foreign_call.h), i386 cdecl.
//   8(%ebp) function   12(%ebp) arguments   16(%ebp) byteCount
//  20(%ebp) floatResult   24(%ebp) result record

        .text
        .globl  callForeignFunction
        .type   callForeignFunction, @function
callForeignFunction:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        movl    16(%ebp), %ecx
        movl    %esp, %eax
        subl    %ecx, %eax
        andl    $-16, %eax
        movl    %eax, %esp
        movl    12(%ebp), %esi
        movl    %esp, %edi
        cld
        rep movsb
        movl    8(%ebp), %eax
        call    *%eax
        movl    24(%ebp), %ecx
        movl    %eax, 0(%ecx)
        movl    %edx, 4(%ecx)
        cmpl    $0, 20(%ebp)
        je      1f
        fstpl   8(%ecx)
1:      leal    -12(%ebp), %esp
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        ret
        .size   callForeignFunction, .-callForeignFunction

        .section .note.GNU-stack,"",@progbits
