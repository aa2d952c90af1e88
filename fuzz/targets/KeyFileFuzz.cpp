// A key file as the repository's keys folder holds it: read, it writes back to an equal one.
#include "crypto/KeyFile.hpp"
#include "fuzz/targets/FuzzCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    try {
        const KeyFile keyFile = KeyFile::decode(std::span(data, size));
        fuzz::check(KeyFile::decode(keyFile.encoded()) == keyFile,
                    "a key file reads back otherwise");
    } catch (const KeyFile::Error&) {
    }
    return 0;
}
