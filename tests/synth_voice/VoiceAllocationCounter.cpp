// The voice tests count heap allocations on the render path with the shared counter (it replaces the program's
// global operator new and delete).
#include "shared/AllocationCounter.cpp"
