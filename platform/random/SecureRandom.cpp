/*
 * Fills memory from OpenSSL's RAND_bytes; bytes makes a vector of the wanted size and passes it to
 * fill, so both fail by the same exception.
 */
#include "platform/random/SecureRandom.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace tandrel {

const char* SecureRandomError::what() const noexcept {
    return "The system's secure random source failed, so nothing was generated.";
}

void SecureRandom::fill(std::span<std::uint8_t> buffer) {
    // RAND_bytes takes an int count, so large buffers go in slices.
    constexpr std::size_t slice = static_cast<std::size_t>(INT_MAX);
    // An empty buffer skips the loop and succeeds without asking for anything.
    for (std::size_t done = 0; done < buffer.size();) {
        const std::size_t count = std::min(slice, buffer.size() - done);
        // Success is exactly 1. Failure can be 0 or -1, so a test for nonzero would let -1
        // through.
        if (RAND_bytes(buffer.data() + done, static_cast<int>(count)) != 1) {
            throw SecureRandomError();
        }
        done += count;
    }
}

std::vector<std::uint8_t> SecureRandom::bytes(std::size_t count) {
    std::vector<std::uint8_t> result(count);
    fill(result);
    return result;
}

}  // namespace tandrel
