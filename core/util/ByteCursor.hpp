#pragma once
// A bounded reader of the system's binary formats. Every read returns its value and
// moves forward, or throws ByteCursor::Error and (for a first step) stays put; it
// never reads past the end, and no count can make it allocate more than the input
// holds. Integers are little-endian.
//
// The cursor views its input without owning it: the caller keeps the bytes alive.
// Copies are independent readers at the same position.

#include "core/model/Identifiers.hpp"

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class ByteCursor {
public:
    class Error : public std::exception {
    public:
        enum class Kind { truncated, implausibleCount, malformed };

        static Error truncated(std::int64_t needed, std::int64_t remaining);
        static Error implausibleCount(std::string_view field, std::int64_t claimed);
        static Error malformed(std::string_view field);

        Kind kind() const { return kind_; }
        std::int64_t needed() const { return needed_; }        // truncated
        std::int64_t remaining() const { return remaining_; }  // truncated
        const std::string& field() const { return field_; }    // implausibleCount, malformed
        std::int64_t claimed() const { return claimed_; }      // implausibleCount

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.needed_ == b.needed_ && a.remaining_ == b.remaining_ &&
                   a.field_ == b.field_ && a.claimed_ == b.claimed_;
        }
        // Technical detail only; the error has no sentence of its own.
        const char* what() const noexcept override { return detail_.c_str(); }

    private:
        Error(Kind kind, std::int64_t needed, std::int64_t remaining, std::string field,
              std::int64_t claimed);

        Kind kind_;
        std::int64_t needed_ = 0;
        std::int64_t remaining_ = 0;
        std::string field_;
        std::int64_t claimed_ = 0;
        std::string detail_;
    };

    explicit ByteCursor(std::span<const std::uint8_t> data) : data_(data) {}

    std::span<const std::uint8_t> data() const { return data_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t remaining() const { return static_cast<std::int64_t>(data_.size()) - offset_; }
    bool isExhausted() const { return offset_ >= static_cast<std::int64_t>(data_.size()); }

    // The next `count` bytes, viewed in place.
    std::span<const std::uint8_t> take(std::int64_t count) {
        const std::int64_t left = remaining();
        if (count < 0 || count > left) throw Error::truncated(count, left);
        const auto start =
            data_.subspan(static_cast<std::size_t>(offset_), static_cast<std::size_t>(count));
        offset_ += count;
        return start;
    }

    std::uint8_t takeUInt8() { return take(1)[0]; }
    std::uint16_t takeUInt16() { return takeLittleEndian<std::uint16_t>(); }
    std::uint32_t takeUInt32() { return takeLittleEndian<std::uint32_t>(); }
    std::uint64_t takeUInt64() { return takeLittleEndian<std::uint64_t>(); }
    std::int64_t takeInt64() { return static_cast<std::int64_t>(takeUInt64()); }

    // Checks that `count` elements of at least `minimumElementBytes` bytes each fit in
    // what remains; returns the count or throws implausibleCount.
    template <std::integral Count>
    std::int64_t boundedCount(Count count, std::int64_t minimumElementBytes,
                              std::string_view field) const {
        std::int64_t claimed = 0;
        if constexpr (std::is_unsigned_v<Count>) {
            if (static_cast<std::uint64_t>(count) >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw Error::implausibleCount(field, std::numeric_limits<std::int64_t>::max());
            }
        }
        claimed = static_cast<std::int64_t>(count);
        // Divides rather than multiplies, so the test cannot overflow.
        if (minimumElementBytes > 0 && claimed >= 0 && remaining() / minimumElementBytes >= claimed)
            return claimed;
        throw Error::implausibleCount(field, claimed);
    }

    // Reads an unsigned 32-bit count and checks it as boundedCount does.
    std::int64_t takeBoundedCount(std::int64_t minimumElementBytes, std::string_view field) {
        return boundedCount(takeUInt32(), minimumElementBytes, field);
    }

    std::vector<std::uint8_t> takeLengthPrefixed16();
    std::vector<std::uint8_t> takeLengthPrefixed32();
    // UTF-8 with repair: ill-formed sequences become U+FFFD.
    std::string takeLengthPrefixed16String();

    BlobID takeBlobID() { return BlobID(takeArray<BlobID::length>()); }
    PackID takePackID() { return PackID(takeArray<PackID::length>()); }

private:
    template <class T>
    T takeLittleEndian() {
        const auto bytes = take(static_cast<std::int64_t>(sizeof(T)));
        T value;
        std::memcpy(&value, bytes.data(), sizeof(T));
        if constexpr (std::endian::native == std::endian::big) value = byteswap(value);
        return value;
    }

    template <class T>
    static T byteswap(T value) {
        T result = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            result = static_cast<T>((result << 8) | ((value >> (8 * i)) & 0xFF));
        }
        return result;
    }

    template <std::size_t Length>
    std::array<std::uint8_t, Length> takeArray() {
        const auto bytes = take(static_cast<std::int64_t>(Length));
        std::array<std::uint8_t, Length> copy;
        std::memcpy(copy.data(), bytes.data(), Length);
        return copy;
    }

    std::span<const std::uint8_t> data_;
    std::int64_t offset_ = 0;
};

}  // namespace tandrel
