// The guard's handler frame: a small assembly routine builds an exception
// registration record on its own stack, links it into the thread's handler
// chain (fs:[0]) and calls the body; the frame's handler runs the filter
// and, to handle an exception, unwinds the inner frames with RtlUnwind and
// resumes the routine at its exit with the stack pointer of the record, as
// a compiler's __except does.
#include "seh_guard.h"

#include <exception>

#if !defined(__i386__)
#error "seh_guard.cpp is written for 32-bit x86"
#endif

#ifndef EXCEPTION_UNWINDING
#define EXCEPTION_UNWINDING 0x2
#endif
#ifndef EXCEPTION_EXIT_UNWIND
#define EXCEPTION_EXIT_UNWIND 0x4
#endif

namespace {

struct GuardState {
    const SehFilter* filter;
    DWORD code;
};

// The record as zx_seh_call lays it out on its stack.
struct GuardRegistration {
    GuardRegistration* previous;
    void* handler;
    GuardState* state;
};

struct BodyCall {
    const std::function<void()>* body;
    std::exception_ptr error;
};

}  // namespace

extern "C" {
// Calls body(argument) with a registration record for state linked in.
// Returns 0 when body returned, 1 when the frame handled an exception.
int zx_seh_call(void (*body)(void*), void* argument, GuardState* state);
// Unwinds the frames inside registration and resumes zx_seh_call at its exit
// with the result 1.
void zx_seh_unwind_and_land(GuardRegistration* registration, EXCEPTION_RECORD* record) __attribute__((noreturn));
EXCEPTION_DISPOSITION zx_seh_frame_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatcher);
}

asm(R"(
    .text
    .p2align 4
    .globl _zx_seh_call
    .def _zx_seh_call; .scl 2; .type 32; .endef
_zx_seh_call:
    .cfi_startproc
    pushl %ebp
    .cfi_def_cfa_offset 8
    .cfi_offset %ebp, -8
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl 16(%ebp)
    pushl $_zx_seh_frame_handler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    xorl %eax, %eax
zx_seh_landing:
    popl %ecx
    movl %ecx, %fs:0
    addl $8, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    .cfi_def_cfa %esp, 4
    ret
    .cfi_endproc

    .p2align 4
    .globl _zx_seh_unwind_and_land
    .def _zx_seh_unwind_and_land; .scl 2; .type 32; .endef
_zx_seh_unwind_and_land:
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl $0
    pushl %edx
    pushl $1f
    pushl %eax
    call _RtlUnwind@16
1:
    movl 4(%esp), %esp
    cld
    movl $1, %eax
    jmp zx_seh_landing
)");

extern "C" EXCEPTION_DISPOSITION zx_seh_frame_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                      void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    GuardRegistration* registration = static_cast<GuardRegistration*>(frame);
    GuardState* state = registration->state;
    EXCEPTION_POINTERS pointers = {record, context};
    int decision;
    try {
        decision = (*state->filter)(&pointers, record->ExceptionCode);
    } catch (...) {
        // A C++ exception must not travel through the system's dispatcher.
        decision = EXCEPTION_EXECUTE_HANDLER;
    }
    if (decision == EXCEPTION_CONTINUE_EXECUTION)
        return ExceptionContinueExecution;
    if (decision != EXCEPTION_EXECUTE_HANDLER)
        return ExceptionContinueSearch;
    state->code = record->ExceptionCode;
    zx_seh_unwind_and_land(registration, record);
}

namespace {

// Runs the body and keeps a C++ exception from unwinding through the
// assembly frame, which carries a live registration record.
void CallBody(void* argument)
{
    BodyCall* call = static_cast<BodyCall*>(argument);
    try {
        (*call->body)();
    } catch (...) {
        call->error = std::current_exception();
    }
}

}  // namespace

bool RunGuarded(const std::function<void()>& body, const SehFilter& filter, const SehHandler& handler)
{
    GuardState state = {&filter, 0};
    BodyCall call = {&body, std::exception_ptr()};
    const int caught = zx_seh_call(CallBody, &call, &state);
    if (caught) {
        if (handler)
            handler(state.code);
        return false;
    }
    if (call.error)
        std::rethrow_exception(call.error);
    return true;
}
