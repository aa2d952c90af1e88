#pragma once
// ChaCha20-Poly1305 in steps, for a message whose pieces lie in different places:
// sealing several inputs into one output, or opening one input into several outputs,
// so that a large message is never copied just to make it contiguous. The result is
// exactly that of ChaChaPoly::seal and ChaChaPoly::open over the concatenation.

#include "platform/crypto/ChaChaPoly.hpp"

#include <memory>

namespace tandrel::ChaChaPoly {

class Sealer {
public:
    // Invalid key or nonce sizes throw CryptoError::invalidParameter.
    Sealer(const SymmetricKey& key, std::span<const std::uint8_t> nonce);
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    // Encrypts the next piece of the message into `output` (the same size; it may be
    // the input itself, but must not overlap it otherwise).
    void update(std::span<const std::uint8_t> input, std::uint8_t* output);
    // Writes the tag of everything encrypted.
    void finish(std::span<std::uint8_t, tagSize> tag);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

class Opener {
public:
    // The tag is only needed at the end, where it also travels.
    Opener(const SymmetricKey& key, std::span<const std::uint8_t> nonce);
    ~Opener();
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    // Decrypts the next piece. What it writes is not authentic until finish() returned.
    void update(std::span<const std::uint8_t> input, std::uint8_t* output);
    // Throws CryptoError::authenticationFailure when `tag` does not verify what came.
    void finish(std::span<const std::uint8_t, tagSize> tag);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace tandrel::ChaChaPoly
