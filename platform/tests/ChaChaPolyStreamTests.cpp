/*
 * Checks that sealing and opening a message in pieces gives byte for byte what sealing it whole
 * gives. The same pieces drive both directions: their sealed bytes are written one after another,
 * the tag comes last, and the result is then opened at the same cuts.
 */
#include "platform/crypto/ChaChaPolyStream.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

namespace tandrel::chaChaPolyStreamTests {
namespace {

using testing::counting;

// Pieces of these sizes, one after another, make one message.
const std::vector<std::size_t> pieces = {8, 0, 37, 70'000, 1};

TEST(ChaChaPolyStream, SealsAndOpensPiecesExactlyAsOneMessage) {
    const SymmetricKey key(counting(1, 32));
    const auto nonce = counting(9, 12);
    std::vector<std::uint8_t> message;
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The first argument reaches at most 4 * 40 = 160, so the cast to a byte loses nothing.
        inputs.push_back(counting(static_cast<std::uint8_t>(i * 40), pieces[i]));
        message.insert(message.end(), inputs.back().begin(), inputs.back().end());
    }
    const auto whole = ChaChaPoly::seal(message, key, nonce, {});

    // The pieces add up to 70,046 bytes; the tag needs its own room behind them.
    std::vector<std::uint8_t> sealed(message.size() + ChaChaPoly::tagSize);
    ChaChaPoly::Sealer sealer(key, nonce);
    std::size_t at = 0;
    for (const auto& input : inputs) {
        sealer.update(input, sealed.data() + at);
        at += input.size();
    }
    sealer.finish(
        std::span<std::uint8_t, ChaChaPoly::tagSize>(sealed.data() + at, ChaChaPoly::tagSize));
    EXPECT_EQ(sealed, whole);

    const auto open = [&](std::vector<std::uint8_t> input) {
        // The input must hold at least a tag, or this unsigned subtraction wraps round.
        const std::size_t body = input.size() - ChaChaPoly::tagSize;
        // The tag is handed over last, as it arrives on a stream.
        ChaChaPoly::Opener opener(key, nonce);
        std::vector<std::uint8_t> opened(body);
        std::size_t offset = 0;
        for (const std::size_t size : pieces) {
            opener.update(std::span(input).subspan(offset, size), opened.data() + offset);
            offset += size;
        }
        // The opener first sees the tag here, so what update() wrote before is unproven until this
        // call returns.
        opener.finish(std::span<const std::uint8_t, ChaChaPoly::tagSize>(input.data() + body,
                                                                         ChaChaPoly::tagSize));
        return opened;
    };
    EXPECT_EQ(open(sealed), message);
    // Byte 0 lies in the first piece, byte 50 in the 70,000-byte piece (which starts at 45), and
    // the last byte in the tag.
    for (const std::size_t changed : {std::size_t{0}, std::size_t{50}, sealed.size() - 1}) {
        auto altered = sealed;
        altered[changed] ^= 1;
        EXPECT_THROW(open(altered), CryptoError) << changed;
    }
}

}  // namespace
}  // namespace tandrel::chaChaPolyStreamTests
