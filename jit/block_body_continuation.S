// The return address the engine gives a method's block dispatch when it
// enters a block's machine code: the dispatch returns the block body's
// address in EAX (TempReg), and this continues there. The engine enters
// only closures it has checked, so the address is never 0 here.
        .text
        .globl  jeContinueAtBlockBody
        .type   jeContinueAtBlockBody, @function
jeContinueAtBlockBody:
        jmp     *%eax
        .size   jeContinueAtBlockBody, .-jeContinueAtBlockBody

        .section .note.GNU-stack,"",@progbits
