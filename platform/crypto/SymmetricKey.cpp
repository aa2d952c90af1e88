/*
 * Makes random keys; the bit count is divided by 8, so 256 gives 32 bytes.
 */
#include "platform/crypto/SymmetricKey.hpp"

#include "platform/random/SecureRandom.hpp"

namespace tandrel {

SymmetricKey SymmetricKey::generate(std::size_t bitCount) {
    SecureBytes bytes(bitCount / 8);
    SecureRandom::fill(bytes.mutableSpan());
    return SymmetricKey(std::move(bytes));
}

}  // namespace tandrel
