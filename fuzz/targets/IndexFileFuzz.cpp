// An index file's body once opened.
#include "repository/format/IndexFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    try {
        (void)IndexFile::decode(std::span(data, size));
    } catch (const IndexFile::Error&) {
    }
    return 0;
}
