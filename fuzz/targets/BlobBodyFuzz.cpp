// A blob's body once opened: method, declared length, then the stored or LZFSE bytes.
#include "crypto/BlobCompression.hpp"
#include "fuzz/targets/FuzzCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    try {
        const auto plaintext = BlobCompression::unwrap(std::span(data, size));
        // What unwraps wraps again and unwraps to the same bytes.
        fuzz::check(BlobCompression::unwrap(BlobCompression::wrap(plaintext)) == plaintext,
                    "a blob body reads back otherwise");
    } catch (const BlobCompression::Error&) {
    }
    return 0;
}
