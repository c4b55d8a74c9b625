// Three distinct return addresses for frames and contexts: return into an
// interpreted frame, return from a page's base frame, and the resume pc of a
// context that must not resume. The engine only compares addresses against
// them until the code zone's set-up generates the real routines; engines run
// without a code zone (unit tests of frames and contexts) keep them.
        .text
        .globl  vlLeastReturnToInterpreterTrampoline
        .type   vlLeastReturnToInterpreterTrampoline, @function
vlLeastReturnToInterpreterTrampoline:
        call    vlTrampolineReachedWithoutCompiler
        .size   vlLeastReturnToInterpreterTrampoline, .-vlLeastReturnToInterpreterTrampoline

        .globl  vlLeastBaseFrameReturnTrampoline
        .type   vlLeastBaseFrameReturnTrampoline, @function
vlLeastBaseFrameReturnTrampoline:
        call    vlTrampolineReachedWithoutCompiler
        .size   vlLeastBaseFrameReturnTrampoline, .-vlLeastBaseFrameReturnTrampoline

        .globl  vlLeastCannotResumeTrampoline
        .type   vlLeastCannotResumeTrampoline, @function
vlLeastCannotResumeTrampoline:
        call    vlTrampolineReachedWithoutCompiler
        .size   vlLeastCannotResumeTrampoline, .-vlLeastCannotResumeTrampoline

        .section .note.GNU-stack,"",@progbits
