#pragma once
// A universally unique identifier: 16 bytes, written as 36 upper-case characters
// in groups of 8-4-4-4-12.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A fresh random (version 4) identifier; throws SecureRandomError.
    static UUID random();
    // Parses the 36-character form in either case; nothing for any other text.
    static std::optional<UUID> fromString(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    // The canonical text, upper case.
    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;

private:
    Bytes bytes_;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::UUID> {
    std::size_t operator()(const tandrel::UUID& uuid) const noexcept;
};
