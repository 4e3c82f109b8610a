// The structured-exception guard: which exceptions reach its filter, what
// each filter decision does, and that the thread is whole afterwards (its
// handler chain, its stack, the caller's locals).
#include "seh_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs bodies that return, fault or raise under RunGuarded and checks which callbacks it made and
// what it returned. The filter is called first, while the exception's context can still be read,
// and its decision chooses the path: run the handler, search further out, or resume the body.
// RunGuarded returns true when the body ran to its end and false when the handler took over.
// Recorder supplies both callbacks and keeps what they saw. The code is bound to 32-bit x86, since
// it reads fs:0 and Eip.
const DWORD kTestCode = 0xE0001234;

// The head of this thread's exception handler chain (fs:[0]).
void* HandlerChainHead()
{
    void* head;
    // Windows keeps the address of the newest handler registration here. Equal values before and
    // after a guarded call show that the guard has unlinked its own record.
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// Kept out of line so that the fault happens in a called function, whose frame the guard has to
// abandon together with the body's.
__attribute__((noinline)) void WriteThroughNull()
{
    // Through a pointer the compiler cannot see to be null, so the store
    // stays a real one.
    volatile int* volatile target = nullptr;
    *target = 1;
}

// The callbacks capture this object by address, so it must outlive the RunGuarded call that uses
// them. Counts add up over calls, so a test that runs several cases needs a new one for each.
struct Recorder {
    int filterCalls = 0;
    int handlerCalls = 0;
    DWORD filterCode = 0;
    DWORD handlerCode = 0;
    // Starts at 1 so that a recorded 0, the address of a null write, proves that the filter stored
    // it.
    DWORD_PTR faultAddress = 1;
    DWORD eip = 0;
    SehFilter Filter(int decision)
    {
        return [this, decision](EXCEPTION_POINTERS* pointers, DWORD code) {
            ++filterCalls;
            filterCode = code;
            eip = pointers->ContextRecord->Eip;
            // For an access violation the second element holds the address that was touched. Other
            // codes need not fill the array, so it is read for this code alone.
            if (code == EXCEPTION_ACCESS_VIOLATION)
                faultAddress = pointers->ExceptionRecord->ExceptionInformation[1];
            return decision;
        };
    }
    SehHandler Handler()
    {
        // Only the code is passed on: the exception pointers are valid just while the filter runs.
        return [this](DWORD code) {
            ++handlerCalls;
            handlerCode = code;
        };
    }
};

TEST(SehGuard, BodyThatReturnsRunsNoFilterOrHandler)
{
    Recorder r;
    int ran = 0;
    EXPECT_TRUE(RunGuarded([&] { ++ran; }, r.Filter(EXCEPTION_EXECUTE_HANDLER), r.Handler()));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(r.filterCalls, 0);
    EXPECT_EQ(r.handlerCalls, 0);
}

TEST(SehGuard, AccessViolationReachesFilterThenHandler)
{
    Recorder r;
    bool after = false;
    void* chain = HandlerChainHead();
    EXPECT_FALSE(RunGuarded(
        [&] {
            WriteThroughNull();
            after = true;
        },
        r.Filter(EXCEPTION_EXECUTE_HANDLER), r.Handler()));
    // The body is abandoned at the faulting store, so the statement after it must not have run.
    EXPECT_FALSE(after);
    EXPECT_EQ(r.filterCalls, 1);
    EXPECT_EQ(r.filterCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(r.faultAddress, 0u);
    EXPECT_NE(r.eip, 0u);
    EXPECT_EQ(r.handlerCalls, 1);
    EXPECT_EQ(r.handlerCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(HandlerChainHead(), chain);
}

TEST(SehGuard, RaisedAndArithmeticExceptionsCarryTheirCodes)
{
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        DWORD code;
        void (*raise)();
    } cases[] = {
        {kTestCode, [] { RaiseException(kTestCode, 0, 0, nullptr); }},
        {EXCEPTION_INT_DIVIDE_BY_ZERO,
         [] {
             // Volatile keeps the compiler from working out the division itself, so that the
             // processor really traps.
             volatile int zero = 0;
             volatile int result = 10 / zero;
             (void)result;
         }},
        {EXCEPTION_ILLEGAL_INSTRUCTION, [] { __asm__ volatile("ud2"); }},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_FALSE(RunGuarded(c.raise, r.Filter(EXCEPTION_EXECUTE_HANDLER), r.Handler()));
        EXPECT_EQ(r.handlerCode, c.code);
    }
}

TEST(SehGuard, ContinueSearchPassesToOuterGuard)
{
    Recorder inner, outer;
    // Starts true and must stay so: had the inner guard returned after its fault, the assignment
    // would have stored false.
    bool innerReturned = true;
    EXPECT_FALSE(RunGuarded(
        [&] {
            // The inner filter declines, so the search moves on to the outer guard. Its acceptance
            // unwinds the inner frame without calling the inner handler.
            innerReturned = RunGuarded(WriteThroughNull, inner.Filter(EXCEPTION_CONTINUE_SEARCH), inner.Handler());
        },
        outer.Filter(EXCEPTION_EXECUTE_HANDLER), outer.Handler()));
    EXPECT_EQ(inner.filterCalls, 1);
    EXPECT_EQ(inner.handlerCalls, 0);
    EXPECT_EQ(outer.filterCalls, 1);
    EXPECT_EQ(outer.handlerCalls, 1);
    EXPECT_TRUE(innerReturned) << "the inner guard's frame was left, never returned from";
}

TEST(SehGuard, InnerGuardThatHandlesHidesExceptionFromOuter)
{
    Recorder inner, outer;
    bool innerResult = true;
    // The outer result is true because, seen from outside, the inner call simply returned false
    // and the body went on to its end.
    EXPECT_TRUE(RunGuarded(
        [&] { innerResult = RunGuarded(WriteThroughNull, inner.Filter(EXCEPTION_EXECUTE_HANDLER), inner.Handler()); },
        outer.Filter(EXCEPTION_EXECUTE_HANDLER), outer.Handler()));
    EXPECT_FALSE(innerResult);
    EXPECT_EQ(outer.filterCalls, 0);
}

TEST(SehGuard, ContinueExecutionResumesTheBody)
{
    Recorder r;
    bool after = false;
    EXPECT_TRUE(RunGuarded(
        [&] {
            // Flags of 0 make the exception continuable, so the filter's decision lets
            // RaiseException return to the next statement. A faulting store would just fault
            // again.
            RaiseException(kTestCode, 0, 0, nullptr);
            after = true;
        },
        r.Filter(EXCEPTION_CONTINUE_EXECUTION), r.Handler()));
    EXPECT_TRUE(after);
    EXPECT_EQ(r.filterCalls, 1);
    EXPECT_EQ(r.handlerCalls, 0);
}

TEST(SehGuard, ThreadIsWholeAfterManyCaughtExceptions)
{
    void* chain = HandlerChainHead();
    volatile char marker = 0;
    const char* stackBefore = const_cast<const char*>(&marker);
    long sum = 0;
    for (int i = 0; i < 20000; ++i) {
        const long before = sum;
        const bool returned = RunGuarded([] { WriteThroughNull(); },
                                         [](EXCEPTION_POINTERS*, DWORD) { return EXCEPTION_EXECUTE_HANDLER; },
                                         [&sum, i](DWORD) { sum += i; });
        ASSERT_FALSE(returned);
        ASSERT_EQ(sum, before + i);
        ASSERT_EQ(HandlerChainHead(), chain);
    }
    volatile char markerAfter = 0;
    // A leaked stack of a few hundred bytes per catch would have overflowed.
    EXPECT_LT(stackBefore - const_cast<const char*>(&markerAfter), 4096);
    // The sum of 0 to 19999 is 199,990,000, and the product before halving, 399,980,000, also fits
    // a 32-bit long.
    EXPECT_EQ(sum, 20000L * 19999L / 2);
}

TEST(SehGuard, CppExceptionPassesThroughUnchanged)
{
    Recorder r;
    void* chain = HandlerChainHead();
    // The filter would accept anything it was offered, so a count of zero means that the C++
    // exception was never shown to it.
    EXPECT_THROW(RunGuarded([] { throw std::runtime_error("plain C++"); }, r.Filter(EXCEPTION_EXECUTE_HANDLER),
                            r.Handler()),
                 std::runtime_error);
    EXPECT_EQ(r.filterCalls, 0);
    EXPECT_EQ(HandlerChainHead(), chain);
}

LRESULT CALLBACK FaultingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Faults on this one message only, so that creating and destroying the window use the default
    // handling.
    if (message == WM_APP)
        WriteThroughNull();
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(SehGuard, FaultInWindowProcedureLeavesGuardedMessageLoop)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = FaultingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZxSehGuardTest";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"ZxSehGuardTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_APP, 0, 0);
    PostMessageW(window, WM_QUIT, 0, 0);  // a safety stop, not reached when the guard works
    Recorder r;
    int dispatched = 0;
    // The fault must cross the system's own frames between DispatchMessageW and the window
    // procedure before it gets back to this guard.
    const bool returned = RunGuarded(
        [&] {
            MSG message;
            // GetMessageW returns 0 for WM_QUIT and -1 on an error, and the comparison ends the
            // loop for both.
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                // Counted before the dispatch, so the message that faults is included and the
                // expected total is 1.
                ++dispatched;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        },
        r.Filter(EXCEPTION_EXECUTE_HANDLER), r.Handler());
    EXPECT_FALSE(returned);
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(r.handlerCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    DestroyWindow(window);
    MSG rest;
    // The WM_QUIT posted above is still queued on this thread. Left there, it would end the next
    // message loop at once.
    while (PeekMessageW(&rest, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace
