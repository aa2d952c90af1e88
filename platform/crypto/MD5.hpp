#pragma once
// MD5, only to compare with what a storage service reports it stored (an S3 ETag):
// never for anything an attacker could choose to collide with.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tandrel::MD5 {

using Digest = std::array<std::uint8_t, 16>;

// The digest of `data`; nothing where the library offers no MD5 (a system restricted
// to approved algorithms), so a caller falls back to a check that needs none.
std::optional<Digest> hash(std::span<const std::uint8_t> data);

}  // namespace tandrel::MD5
