// Replaces the secure random source of the platform library in this test program
// alone: defining its three symbols here keeps the linker from taking the library's.

#include "repository/tests/format-document/ScriptedRandom.hpp"

#include "platform/random/SecureRandom.hpp"

#include <atomic>

namespace tandrel {
namespace {

std::atomic<std::uint8_t> nextByte{0};

}  // namespace

void testing::ScriptedRandom::continueFrom(std::uint8_t next) {
    nextByte = next;
}

const char* SecureRandomError::what() const noexcept {
    return "The scripted random source failed.";
}

void SecureRandom::fill(std::span<std::uint8_t> buffer) {
    for (std::uint8_t& byte : buffer)
        byte = nextByte.fetch_add(1);
}

std::vector<std::uint8_t> SecureRandom::bytes(std::size_t count) {
    std::vector<std::uint8_t> result(count);
    fill(result);
    return result;
}

}  // namespace tandrel
