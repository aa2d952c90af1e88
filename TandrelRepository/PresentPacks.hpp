#pragma once
// The packs a repository's destination holds, from its listing alone.

#include "storage/Destination.hpp"

#include <vector>

namespace tandrel {

// Every file in a folder below packs/ whose name states a pack ID, in listing order.
// Throws the destination's error when any listing fails.
std::vector<PackID> presentPacks(Destination& destination);

}  // namespace tandrel
