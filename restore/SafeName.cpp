/*
 * Decides whether raw bytes can be one path component; the constructors and isValid share one
 * check, so they cannot disagree.
 */
#include "restore/SafeName.hpp"

#include "core/util/UTF8.hpp"
#include "restore/PathSafetyViolation.hpp"

#include <algorithm>
#include <optional>

namespace tandrel {

namespace {

std::optional<PathSafetyViolation> refusal(std::span<const std::uint8_t> bytes) {
    // Must come first, as front() on an empty span is undefined.
    if (bytes.empty()) return PathSafetyViolation::emptyName();
    // Tested before the search for any slash, so "/etc" is refused as absolute and "a/b" for its
    // separator.
    if (bytes.front() == '/') return PathSafetyViolation::absolutePath();
    if (std::ranges::find(bytes, std::uint8_t{0}) != bytes.end())
        return PathSafetyViolation::nulByteInName();
    if (std::ranges::find(bytes, std::uint8_t{'/'}) != bytes.end())
        return PathSafetyViolation::pathSeparatorInName();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Compares the whole name, so "..." and ".hidden" pass.
    if (text == "." || text == "..") return PathSafetyViolation::reservedName(std::string(text));
    return std::nullopt;
}

std::vector<std::uint8_t> checked(std::span<const std::uint8_t> bytes) {
    if (auto refused = refusal(bytes)) throw std::move(*refused);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

SafeName::SafeName(std::span<const std::uint8_t> bytes) : bytes_(checked(bytes)) {}

SafeName::SafeName(std::string_view text)
    : SafeName(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

bool SafeName::isValid(std::span<const std::uint8_t> bytes) {
    return !refusal(bytes);
}

std::string SafeName::description() const {
    // Lossy: names differing only in invalid bytes can read the same, so compare bytes instead.
    return UTF8::repairing(bytes_);
}

}  // namespace tandrel
