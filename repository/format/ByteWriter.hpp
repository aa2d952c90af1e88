#pragma once
// Appends the fixed-width little-endian fields of the binary formats to a byte
// string; the writing twin of ByteCursor.

#include "core/model/Identifiers.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tandrel {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& output) : output_(output) {}

    void putUInt8(std::uint8_t value) { output_.push_back(value); }
    void putUInt16(std::uint16_t value) { putLittleEndian(value, 2); }
    void putUInt32(std::uint32_t value) { putLittleEndian(value, 4); }
    void putUInt64(std::uint64_t value) { putLittleEndian(value, 8); }
    void putInt64(std::int64_t value) { putLittleEndian(static_cast<std::uint64_t>(value), 8); }
    void putBytes(std::span<const std::uint8_t> bytes) {
        output_.insert(output_.end(), bytes.begin(), bytes.end());
    }

private:
    void putLittleEndian(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            output_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    std::vector<std::uint8_t>& output_;
};

}  // namespace tandrel
