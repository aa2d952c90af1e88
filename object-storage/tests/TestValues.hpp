#pragma once
// The small values every object-storage test builds: paths, bytes, and a whole object
// written through a destination.

#include "storage/Destination.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

inline RepoPath path(std::vector<std::string> components) {
    return *RepoPath::make(std::move(components));
}

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline void write(Destination& destination, const RepoPath& at, std::string_view content) {
    auto writer = destination.openWrite(at);
    writer->write(bytes(content));
    writer->commit();
}

}  // namespace tandrel::testing
