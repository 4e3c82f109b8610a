// Test seam for running out of memory: a test program that links
// allocation_failure.cpp replaces operator new with one that can be told to
// fail, as the standard library's containers and strings see it when memory
// is gone (std::bad_alloc; the nothrow forms answer null). Only the calling
// thread's allocations fail; malloc is not affected (the data manager's
// allocations go on).
#ifndef ZX_TESTS_SERVER_ALLOCATION_FAILURE_H
#define ZX_TESTS_SERVER_ALLOCATION_FAILURE_H

namespace servertest {

// The next `count` allocations on the calling thread fail; 0 ends that.
void FailNextAllocations(int count);

// How many allocations failed since the last FailNextAllocations.
int FailedAllocations();

}  // namespace servertest

#endif
