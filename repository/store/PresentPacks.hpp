#pragma once
// The packs a repository's destination holds, from its listing alone.

#include "storage/Destination.hpp"

#include <vector>

namespace tandrel {

// Every file in a folder below packs/ whose name states a pack ID, in listing order.
// A stray plain file directly in packs/ is passed over; any other failing listing
// throws the destination's error.
std::vector<PackID> presentPacks(Destination& destination);

}  // namespace tandrel
