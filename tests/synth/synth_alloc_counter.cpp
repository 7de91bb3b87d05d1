// The synthesizer tests count heap allocations on the audio path with the shared counter (it
// replaces the program's global operator new and delete).
#include "shared/AllocationCounter.cpp"
