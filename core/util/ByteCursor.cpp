/*
 * Builds the reader's errors and its length-prefixed reads. Each such read takes the little-endian
 * length first, then that many bytes, and returns a copy that no longer depends on the input.
 */
#include "core/util/ByteCursor.hpp"

#include "core/util/UTF8.hpp"

namespace tandrel {

ByteCursor::Error::Error(Kind kind, std::int64_t needed, std::int64_t remaining, std::string field,
                         std::int64_t claimed)
    : kind_(kind),
      needed_(needed),
      remaining_(remaining),
      field_(std::move(field)),
      claimed_(claimed) {
    // The text is composed here so that what(), which is noexcept, only has to return a pointer to
    // it.
    switch (kind_) {
        case Kind::truncated:
            detail_ = "truncated: needed " + std::to_string(needed_) + " bytes, " +
                      std::to_string(remaining_) + " remaining";
            break;
        case Kind::implausibleCount:
            detail_ = "implausible count " + std::to_string(claimed_) + " in field " + field_;
            break;
        case Kind::malformed:
            detail_ = "malformed field " + field_;
            break;
    }
}

ByteCursor::Error ByteCursor::Error::truncated(std::int64_t needed, std::int64_t remaining) {
    return Error(Kind::truncated, needed, remaining, {}, 0);
}

ByteCursor::Error ByteCursor::Error::implausibleCount(std::string_view field,
                                                      std::int64_t claimed) {
    return Error(Kind::implausibleCount, 0, 0, std::string(field), claimed);
}

ByteCursor::Error ByteCursor::Error::malformed(std::string_view field) {
    return Error(Kind::malformed, 0, 0, std::string(field), 0);
}

std::vector<std::uint8_t> ByteCursor::takeLengthPrefixed16() {
    // If the prefix says 5 and 3 bytes remain, take() throws truncated(5, 3) before anything is
    // copied. The cursor then stands after the prefix, not before it.
    const auto bytes = take(takeUInt16());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> ByteCursor::takeLengthPrefixed32() {
    const auto bytes = take(takeUInt32());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string ByteCursor::takeLengthPrefixed16String() {
    return UTF8::repairing(take(takeUInt16()));
}

}  // namespace tandrel
