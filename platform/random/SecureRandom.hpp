#pragma once
// The system's secure random source. A failure of the source aborts the operation
// with an error; a caller never receives a buffer that was not filled.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace tandrel {

class SecureRandomError : public std::exception {
public:
    const char* what() const noexcept override;
};

namespace SecureRandom {
// Fills `buffer` with random bytes; throws SecureRandomError (buffer then unspecified).
void fill(std::span<std::uint8_t> buffer);
// Returns `count` fresh random bytes; throws SecureRandomError.
std::vector<std::uint8_t> bytes(std::size_t count);
}  // namespace SecureRandom

}  // namespace tandrel
