#pragma once
// The order in which the further copies of a repository are brought up to date:
// confirmed copies first, then the fastest location, then the caller's order.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel::ReplicationOrder {

struct Location {
    std::string name;                      // for the caller; plays no part in the order
    std::optional<double> bytesPerSecond;  // measured speed; nothing when never measured
    bool unconfirmed;                      // the location does not yet count as a copy

    friend bool operator==(const Location&, const Location&) = default;
};

// The same locations, each once, in replication order. A speed never measured counts
// as the fastest of all, and so does one that is not a number, so the order is total
// whatever was measured.
std::vector<Location> order(std::span<const Location> locations);

}  // namespace tandrel::ReplicationOrder
