// A sealed frame as a secure link receives it. The fuzzer writes the inner bytes,
// sealed here under the link's key, so that what lies behind the tag is reached: the
// first byte sets the size of the pieces and whether the sealed bytes are altered.
// What opens is exactly the one frame the inner bytes hold.
#include "fuzz/targets/FuzzCheck.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "transfer/SealedFrameReader.hpp"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> inner(data + 1, size - 1);
    const std::size_t pieceSize = std::size_t{data[0]} % 32 + 1;
    const bool altered = (data[0] & 0x80) != 0;

    static const std::vector<std::uint8_t> keyBytes(ChaChaPoly::keySize, 0x5A);
    const SymmetricKey key(keyBytes);
    const ChaChaPoly::Nonce nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    std::vector<std::uint8_t> sealed = ChaChaPoly::seal(inner, key, nonce, {});
    if (altered) sealed[sealed.size() / 2] ^= 1;

    SealedFrameReader reader(key, nonce);
    try {
        reader.begin({}, sealed.size());
        for (std::size_t offset = 0; offset < sealed.size(); offset += pieceSize) {
            reader.piece(
                std::span(sealed).subspan(offset, std::min(pieceSize, sealed.size() - offset)));
        }
        const Frame opened = reader.finish();
        fuzz::check(!altered, "an altered frame opened");
        std::vector<std::uint8_t> buffer(inner.begin(), inner.end());
        const auto expected = Frame::take(buffer, Frame::Limits::plain);
        fuzz::check(expected && buffer.empty() && *expected == opened,
                    "the frame opened is not the one frame of the inner bytes");
    } catch (const Frame::Error&) {
        reader.discard();
    } catch (const CryptoError&) {
        reader.discard();
    }
    return 0;
}
