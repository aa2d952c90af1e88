#pragma once
// One path component of a restore, exactly as the backup stored it, known to be
// safe to create below a folder: not empty, not "." or "..", no "/" and no NUL.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class SafeName {
public:
    // Throw PathSafetyViolation when the bytes cannot be one component.
    explicit SafeName(std::span<const std::uint8_t> bytes);
    explicit SafeName(std::string_view text);
    // Whether the constructor would accept the bytes.
    static bool isValid(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bytes as they are handed to the system.
    std::string_view raw() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    // The bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
    std::string description() const;

    friend bool operator==(const SafeName&, const SafeName&) = default;

private:
    std::vector<std::uint8_t> bytes_;
};

// A path below the restore folder, outermost first; empty names the folder itself.
using RestorePath = std::vector<SafeName>;

}  // namespace tandrel

template <>
struct std::hash<tandrel::SafeName> {
    std::size_t operator()(const tandrel::SafeName& name) const noexcept {
        return std::hash<std::string_view>{}(name.raw());
    }
};
