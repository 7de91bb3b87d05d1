// The modulation tests count heap allocations on the audio paths with the same counter as the shared tests
// (it replaces the program's global operator new and delete).
#include "shared/AllocationCounter.cpp"
