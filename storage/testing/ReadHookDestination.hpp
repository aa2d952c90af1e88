#pragma once
// A destination for tests that passes every call to another one and first hands each
// read, whole or bounded, to a hook: a slow link, a dropped connection or a count of
// what was read, each written as the hook alone. Set the hook before reads start; it
// runs on the reading thread, so a hook that several readers reach guards itself.

#include "storage/ForwardingDestination.hpp"

#include <functional>
#include <string_view>

namespace tandrel {

class ReadHookDestination : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;

    // Called with the path of each read before it goes on; what it throws, the read throws.
    std::function<void(const RepoPath&)> beforeRead;

    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override;
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override;

    // Whether `path` lies in the repository's top-level folder `folder` ("packs", "index").
    static bool isIn(const RepoPath& path, std::string_view folder);
};

}  // namespace tandrel
