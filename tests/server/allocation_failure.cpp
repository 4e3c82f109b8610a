// The replaced operator new and delete of a test program (see the header).
#include "allocation_failure.h"

#include <windows.h>

#include <cstdlib>
#include <new>

namespace {

volatile DWORD theFailingThread = 0;  // 0: no thread's allocations fail
int theFailuresLeft = 0;              // touched by the failing thread only
int theFailures = 0;

}  // namespace

namespace servertest {

void FailNextAllocations(int count)
{
    theFailingThread = 0;
    theFailuresLeft = count;
    theFailures = 0;
    if (count > 0)
        theFailingThread = GetCurrentThreadId();
}

int FailedAllocations()
{
    return theFailures;
}

}  // namespace servertest

void* operator new(std::size_t size)
{
    if (theFailingThread != 0 && theFailingThread == GetCurrentThreadId()) {
        if (--theFailuresLeft == 0)
            theFailingThread = 0;
        ++theFailures;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
