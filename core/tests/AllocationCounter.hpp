#pragma once
// How many times the calling thread has allocated with operator new so far, and how
// many bytes operator new holds across all threads.

#include <cstddef>

namespace tandrel::testing {

std::size_t allocationsSoFar();

// Bytes held now by what operator new gave out, counted as the allocator's usable size.
std::size_t bytesInUse();
// The most bytes held at once since the last reset.
std::size_t peakBytesInUse();
void resetPeakBytesInUse();

}  // namespace tandrel::testing
