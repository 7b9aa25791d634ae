#include "Shared/Sys/ExceptionGuard.h"

#include <windows.h>

// The guard is a frame with an exception handler of its own, as a __try block would give:
// gcc has no __try, so the frame is written out here with its unwind data. Its handler is
// asked only after every inner frame declined the exception; it then has the system unwind
// the inner frames and resumes after the call with the exception's
// code as the result.

extern "C" uint32_t acc_guarded_call(void (*fn)(void*), void* context);
extern "C" EXCEPTION_DISPOSITION acc_guard_handler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatcher);
extern "C" char acc_guarded_call_resume[];

asm(R"(
    .text
    .globl acc_guarded_call
    .globl acc_guarded_call_resume
    .def acc_guarded_call; .scl 2; .type 32; .endef
    .seh_proc acc_guarded_call
acc_guarded_call:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    subq $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    .seh_handler acc_guard_handler, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
acc_guarded_call_resume:
    nop
    movq %rbp, %rsp
    popq %rbp
    retq
    .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION acc_guard_handler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*,
                                                   DISPATCHER_CONTEXT* dispatcher) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    // Only failures (severity "error"): C++ throws and notices go their usual way.
    if ((record->ExceptionCode & 0xC0000000u) != 0xC0000000u) return ExceptionContinueSearch;
    RtlUnwindEx(establisherFrame, acc_guarded_call_resume, record,
                reinterpret_cast<void*>(uintptr_t(record->ExceptionCode)), dispatcher->ContextRecord,
                dispatcher->HistoryTable);
    return ExceptionContinueSearch;   // not reached
}

namespace Sys {

bool GuardedCall(void (*fn)(void* context), void* context, uint32_t* exceptionCode) {
    uint32_t code = acc_guarded_call(fn, context);
    if (exceptionCode) *exceptionCode = code;
    return code == 0;
}

}  // namespace Sys
