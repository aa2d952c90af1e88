#pragma once
// The labels that keep every key derivation and keyed hash of the system apart. They
// are part of the repository format and of every recovery key ever written down:
// changing one makes existing repositories unreadable.

#include <cstdint>
#include <span>
#include <string_view>

namespace tandrel::CryptoInfo {

inline constexpr std::string_view dedup = "tandrel-v1-dedup";
inline constexpr std::string_view object = "tandrel-v1-object";
inline constexpr std::string_view metadata = "tandrel-v1-metadata";
inline constexpr std::string_view signing = "tandrel-v1-signing";
inline constexpr std::string_view blob = "tandrel-v1-blob";
// Introduced with the second format version, which stores a derived nonce per blob.
inline constexpr std::string_view blobNonce = "tandrel-v2-blob-nonce";
inline constexpr std::string_view recovery = "tandrel-v1-recovery";
inline constexpr std::string_view keyFile = "tandrel-v1-key-file";
inline constexpr std::string_view recoveryChecksum = "tandrel-v1-recovery-checksum";

// A label's bytes as they enter a computation: UTF-8, no terminator, no length.
inline std::span<const std::uint8_t> bytes(std::string_view label) {
    return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace tandrel::CryptoInfo
