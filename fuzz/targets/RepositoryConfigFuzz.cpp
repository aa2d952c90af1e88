// A repository's configuration file: read, it writes back to an equal configuration.
#include "fuzz/targets/FuzzCheck.hpp"
#include "repository/format/RepositoryConfig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    try {
        const RepositoryConfig config = RepositoryConfig::decode(std::span(data, size));
        fuzz::check(RepositoryConfig::decode(config.encoded()) == config,
                    "a configuration reads back otherwise");
    } catch (const RepositoryConfig::Error&) {
    }
    return 0;
}
