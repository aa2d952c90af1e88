// A pack's directory once opened: the first four bytes give where the pack's body
// ends, the rest is the directory's plaintext.
#include "repository/format/PackFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    if (size < 4) return 0;
    std::int64_t bodyEnd = 0;
    for (int i = 0; i < 4; ++i)
        bodyEnd |= std::int64_t{data[i]} << (8 * i);
    try {
        (void)PackFile::decodeDirectory(std::span(data + 4, size - 4), bodyEnd);
    } catch (const PackFile::Error&) {
    }
    return 0;
}
