#pragma once
// How many times the calling thread has allocated with operator new so far.

#include <cstddef>

namespace tandrel::testing {

std::size_t allocationsSoFar();

}  // namespace tandrel::testing
