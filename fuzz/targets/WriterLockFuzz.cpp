// The writer lock's record: read, it writes back to an equal record.
#include "core/model/RepositoryJSON.hpp"
#include "core/model/RepositoryLock.hpp"
#include "fuzz/targets/FuzzCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    try {
        const auto lock = RepositoryJSON::decoder().decode<RepositoryLock>(
            std::span<const std::uint8_t>(data, size));
        // The records are compared, not their texts, since accepted JSON may be spaced or ordered
        // otherwise than the encoder writes it. Input that does not decode leaves at the first
        // decoding, before the check.
        const std::string written = RepositoryJSON::encoder(false).encode(lock);
        fuzz::check(
            RepositoryJSON::decoder().decode<RepositoryLock>(std::string_view(written)) == lock,
            "a writer lock reads back otherwise");
    } catch (const DecodingError&) {
    }
    return 0;
}
