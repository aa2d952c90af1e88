#include "restore/SafeName.hpp"

#include "core/UTF8.hpp"
#include "restore/PathSafetyViolation.hpp"

#include <algorithm>

namespace tandrel {

namespace {

std::vector<std::uint8_t> checked(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) throw PathSafetyViolation::emptyName();
    if (bytes.front() == '/') throw PathSafetyViolation::absolutePath();
    if (std::ranges::find(bytes, std::uint8_t{0}) != bytes.end()) throw PathSafetyViolation::nulByteInName();
    if (std::ranges::find(bytes, std::uint8_t{'/'}) != bytes.end())
        throw PathSafetyViolation::pathSeparatorInName();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text == "." || text == "..") throw PathSafetyViolation::reservedName(std::string(text));
    return {bytes.begin(), bytes.end()};
}

}  // namespace

SafeName::SafeName(std::span<const std::uint8_t> bytes) : bytes_(checked(bytes)) {}

SafeName::SafeName(std::string_view text)
    : SafeName(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

std::string SafeName::description() const {
    return UTF8::repairing(bytes_);
}

}  // namespace tandrel
