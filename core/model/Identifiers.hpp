#pragma once
// The eight identifiers that keep the system's things apart. Four wrap a UUID drawn
// by whoever creates the thing; four wrap a byte string of fixed length. They compare
// and hash on their bytes (they key tables of millions of entries) and have no order.

#include "core/util/Hex.hpp"
#include "platform/hashing/FastHash.hpp"
#include "platform/uuid/UUID.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tandrel {

template <class Tag>
class UUIDIdentifier {
public:
    constexpr explicit UUIDIdentifier(const UUID& value) : value_(value) {}
    const UUID& value() const { return value_; }
    friend bool operator==(const UUIDIdentifier&, const UUIDIdentifier&) = default;

private:
    UUID value_;
};

template <class Tag, std::size_t Length>
class ByteIdentifier {
public:
    static constexpr std::size_t length = Length;
    using Bytes = std::array<std::uint8_t, Length>;

    constexpr explicit ByteIdentifier(const Bytes& bytes) : bytes_(bytes) {}

    // Nothing unless `bytes` holds exactly `length` bytes.
    static std::optional<ByteIdentifier> fromBytes(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != Length) return std::nullopt;
        Bytes copy;
        std::copy(bytes.begin(), bytes.end(), copy.begin());
        return ByteIdentifier(copy);
    }

    const Bytes& bytes() const { return bytes_; }
    std::string hex() const { return Hex::encode(bytes_); }
    friend bool operator==(const ByteIdentifier&, const ByteIdentifier&) = default;

private:
    Bytes bytes_;
};

namespace identifier_tags {
struct Snapshot;
struct Hold;
struct Source;
struct Destination;
struct Blob;
struct Pack;
struct Repository;
struct Device;
}  // namespace identifier_tags

using SnapshotID = UUIDIdentifier<identifier_tags::Snapshot>;
using HoldID = UUIDIdentifier<identifier_tags::Hold>;
using SourceID = UUIDIdentifier<identifier_tags::Source>;
using DestinationID = UUIDIdentifier<identifier_tags::Destination>;
using BlobID = ByteIdentifier<identifier_tags::Blob, 32>;
using PackID = ByteIdentifier<identifier_tags::Pack, 32>;
using RepositoryID = ByteIdentifier<identifier_tags::Repository, 32>;
using DeviceID = ByteIdentifier<identifier_tags::Device, 16>;

}  // namespace tandrel

template <class Tag>
struct std::hash<tandrel::UUIDIdentifier<Tag>> {
    std::size_t operator()(const tandrel::UUIDIdentifier<Tag>& id) const noexcept {
        return std::hash<tandrel::UUID>{}(id.value());
    }
};

template <class Tag, std::size_t Length>
struct std::hash<tandrel::ByteIdentifier<Tag, Length>> {
    std::size_t operator()(const tandrel::ByteIdentifier<Tag, Length>& id) const noexcept {
        return tandrel::fastHash(id.bytes().data(), Length);
    }
};
