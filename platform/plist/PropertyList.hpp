#pragma once
// Property lists, XML or binary, read as a dictionary from string keys. Files come
// from folders other programs write, so reading is bounded: a size cap checked
// before a byte is read, no symbolic link at the file itself, and a binary list's
// nesting and object references checked before it is parsed. Whatever cannot be
// read that way is simply absent; nothing here throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tandrel {

class PropertyListDictionary {
public:
    // Deeper nesting than this is refused: real lists are shallow, and the parser
    // descends recursively.
    static constexpr int maximumDepth = 64;

    // The dictionary in the regular file at `path`, or nothing when the file is
    // missing, unreadable, a symbolic link, not a regular file, larger than
    // `sizeLimit` bytes, not a property list, or not a dictionary.
    static std::optional<PropertyListDictionary> read(const std::string& path,
                                                      std::uint64_t sizeLimit) noexcept;
    // The same for bytes in hand.
    static std::optional<PropertyListDictionary> parse(
        std::span<const std::uint8_t> bytes) noexcept;

    // The value under `key` when it is a string.
    std::optional<std::string> string(std::string_view key) const;
    // The value under `key` when it is a date, as seconds since 2001-01-01 00:00:00
    // UTC (the unit property lists store), to the microsecond.
    std::optional<double> date(std::string_view key) const;

private:
    // The value under `key`, or null.
    void* item(std::string_view key) const;

    struct Free {
        void operator()(void* node) const noexcept;
    };
    explicit PropertyListDictionary(void* root) : root_(root) {}
    std::unique_ptr<void, Free> root_;  // libplist's dictionary node
};

}  // namespace tandrel
