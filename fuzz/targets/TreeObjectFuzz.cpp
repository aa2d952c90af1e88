// A tree blob's plaintext.
#include "repository/format/TreeObject.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    // Only TreeObject::Error counts as a refusal; another exception escapes and ends the run.
    try {
        (void)TreeObject::decode(std::span(data, size));
    } catch (const TreeObject::Error&) {
    }
    return 0;
}
