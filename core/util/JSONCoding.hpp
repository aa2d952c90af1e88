#pragma once
// Typed JSON coding. A record type T offers
//     JSON encode(const JSONEncoding&) const;   and   static T decode(const JSONDecoding&);
// or a JSONCoding<T> specialisation. Object keys always come out sorted (the JSON
// object is an ordered map), and dates follow the strategy of the encoder in use:
// the three JSON settings of the system differ only there.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tandrel {

using CodingPath = std::vector<std::string>;

enum class DateCodingStrategy {
    // ISO 8601 text in UTC with exactly three fractional digits (repository files).
    iso8601WithMilliseconds,
    // A JSON number of seconds since 2001-01-01 00:00:00 UTC (the user's settings store).
    secondsSinceReferenceDate,
};

class DecodingError : public std::exception {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, CodingPath codingPath, std::string description)
        : kind(kind), codingPath(std::move(codingPath)), description(std::move(description)) {}

    Kind kind;
    CodingPath codingPath;
    std::string description;

    // The coding path joined with dots, for technical detail.
    std::string codingPathText() const;
    const char* what() const noexcept override { return description.c_str(); }
};

class EncodingError : public std::exception {
public:
    EncodingError(CodingPath codingPath, std::string description)
        : codingPath(std::move(codingPath)), description(std::move(description)) {}

    CodingPath codingPath;
    std::string description;
    const char* what() const noexcept override { return description.c_str(); }
};

class JSONEncoding {
public:
    explicit JSONEncoding(DateCodingStrategy dates) : dates_(dates) {}

    DateCodingStrategy dates() const { return dates_; }

    template <class T>
    JSON encode(const T& value) const {
        return JSONCoding<T>::encode(value, *this);
    }

private:
    DateCodingStrategy dates_;
};

// A JSON value being decoded, with its place in the document for error reports.
class JSONDecoding {
public:
    JSONDecoding(const JSON& value, DateCodingStrategy dates, CodingPath path = {})
        : value_(&value), dates_(dates), path_(std::move(path)) {}

    const JSON& json() const { return *value_; }
    DateCodingStrategy dates() const { return dates_; }
    const CodingPath& codingPath() const { return path_; }

    // The member `key` of this object; keyNotFound when absent, typeMismatch when
    // this value is not an object.
    JSONDecoding operator[](std::string_view key) const;
    // The member `key`, or nothing when it is absent or null.
    std::optional<JSONDecoding> ifPresent(std::string_view key) const;
    // The elements of this array; typeMismatch when it is not one.
    std::vector<JSONDecoding> elements() const;

    template <class T>
    T decode() const {
        return JSONCoding<T>::decode(*this);
    }
    template <class T>
    T decode(std::string_view key) const {
        return (*this)[key].template decode<T>();
    }
    template <class T>
    std::optional<T> decodeIfPresent(std::string_view key) const {
        auto member = ifPresent(key);
        if (!member) return std::nullopt;
        return member->template decode<T>();
    }

    [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const;
    [[noreturn]] void dataCorrupted(std::string description) const {
        fail(DecodingError::Kind::dataCorrupted, std::move(description));
    }
    // Fails with typeMismatch unless this value is of the given kind; `expected`
    // names the wanted type in the error's sentence.
    void expect(JSON::value_t kind, std::string_view expected) const;

private:
    const JSON* value_;
    DateCodingStrategy dates_;
    CodingPath path_;
};

// Writes values as JSON text with one date strategy, compact or pretty-printed.
class JSONEncoder {
public:
    JSONEncoder(DateCodingStrategy dates, bool pretty) : encoding_(dates), pretty_(pretty) {}

    template <class T>
    std::string encode(const T& value) const {
        return dump(encoding_.encode(value));
    }
    std::string dump(const JSON& json) const;

private:
    JSONEncoding encoding_;
    bool pretty_;
};

// Reads JSON text into values with one date strategy.
class JSONDecoder {
public:
    explicit JSONDecoder(DateCodingStrategy dates) : dates_(dates) {}

    template <class T>
    T decode(std::string_view text) const {
        const JSON json = parse(text);
        return JSONDecoding(json, dates_).decode<T>();
    }
    template <class T>
    T decode(std::span<const std::uint8_t> bytes) const {
        return decode<T>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Parses text; dataCorrupted when it is not JSON.
    static JSON parse(std::string_view text);

private:
    DateCodingStrategy dates_;
};

// ---- Codings of the basic types ----

// Record types code themselves through their members.
template <class T>
concept CodesItself = requires(const T& value, const JSONEncoding& encoding,
                               const JSONDecoding& decoding) {
    { value.encode(encoding) } -> std::convertible_to<JSON>;
    { T::decode(decoding) } -> std::convertible_to<T>;
};

template <CodesItself T>
struct JSONCoding<T> {
    static JSON encode(const T& value, const JSONEncoding& encoding) {
        return value.encode(encoding);
    }
    static T decode(const JSONDecoding& decoding) { return T::decode(decoding); }
};

template <>
struct JSONCoding<bool> {
    static JSON encode(bool value, const JSONEncoding&) { return value; }
    static bool decode(const JSONDecoding& decoding);
};

template <class T>
struct JSONCoding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static JSON encode(T value, const JSONEncoding&) { return value; }
    static T decode(const JSONDecoding& decoding);
};

template <>
struct JSONCoding<double> {
    static JSON encode(double value, const JSONEncoding&);
    static double decode(const JSONDecoding& decoding);
};

template <>
struct JSONCoding<std::string> {
    static JSON encode(const std::string& value, const JSONEncoding&) { return value; }
    static std::string decode(const JSONDecoding& decoding);
};

template <>
struct JSONCoding<Date> {
    static JSON encode(Date value, const JSONEncoding& encoding);
    static Date decode(const JSONDecoding& decoding);
};

// Byte strings are standard base64 text.
template <>
struct JSONCoding<std::vector<std::uint8_t>> {
    static JSON encode(const std::vector<std::uint8_t>& value, const JSONEncoding&);
    static std::vector<std::uint8_t> decode(const JSONDecoding& decoding);
};

template <class T>
struct JSONCoding<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static JSON encode(const std::vector<T>& values, const JSONEncoding& encoding) {
        JSON array = JSON::array();
        for (const T& value : values)
            array.push_back(encoding.encode(value));
        return array;
    }
    static std::vector<T> decode(const JSONDecoding& decoding) {
        std::vector<T> values;
        for (const JSONDecoding& element : decoding.elements())
            values.push_back(element.decode<T>());
        return values;
    }
};

// UUID identifiers: {"value": "<UPPER-CASE UUID>"}; either case is read.
template <class Tag>
struct JSONCoding<UUIDIdentifier<Tag>> {
    static JSON encode(const UUIDIdentifier<Tag>& id, const JSONEncoding&) {
        return JSON{{"value", id.value().uuidString()}};
    }
    static UUIDIdentifier<Tag> decode(const JSONDecoding& decoding) {
        const JSONDecoding member = decoding["value"];
        const auto uuid = UUID::fromString(member.decode<std::string>());
        if (!uuid) member.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
        return UUIDIdentifier<Tag>(*uuid);
    }
};

// Byte identifiers: {"bytes": "<base64>"}. A stored length other than the type's
// is refused: pack paths, key derivations and table keys rely on it.
template <class Tag, std::size_t Length>
struct JSONCoding<ByteIdentifier<Tag, Length>> {
    static JSON encode(const ByteIdentifier<Tag, Length>& id, const JSONEncoding& encoding) {
        return JSON{{"bytes", encoding.encode(std::vector<std::uint8_t>(id.bytes().begin(),
                                                                        id.bytes().end()))}};
    }
    static ByteIdentifier<Tag, Length> decode(const JSONDecoding& decoding) {
        const JSONDecoding member = decoding["bytes"];
        const auto bytes = member.decode<std::vector<std::uint8_t>>();
        const auto id = ByteIdentifier<Tag, Length>::fromBytes(bytes);
        if (!id) {
            member.dataCorrupted("Expected an identifier of " + std::to_string(Length) +
                                 " bytes but found " + std::to_string(bytes.size()) + ".");
        }
        return *id;
    }
};

namespace detail {
// The number as a signed or unsigned 64-bit value, or nothing when it is not whole.
std::optional<std::int64_t> wholeNumberSigned(const JSON& json);
std::optional<std::uint64_t> wholeNumberUnsigned(const JSON& json);
// The number as JSON text. Out of line: writing JSON text is much of the JSON
// library's code, which every unit decoding an integer would otherwise generate again.
std::string numberText(const JSON& json);
}  // namespace detail

template <class T>
T JSONCoding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>::decode(
    const JSONDecoding& decoding) {
    decoding.expect(JSON::value_t::number_integer, "an integer");
    if constexpr (std::is_signed_v<T>) {
        const auto value = detail::wholeNumberSigned(decoding.json());
        if (value && *value >= std::numeric_limits<T>::min() &&
            *value <= std::numeric_limits<T>::max()) {
            return static_cast<T>(*value);
        }
    } else {
        const auto value = detail::wholeNumberUnsigned(decoding.json());
        if (value && *value <= std::numeric_limits<T>::max()) return static_cast<T>(*value);
    }
    decoding.dataCorrupted("Parsed JSON number <" + detail::numberText(decoding.json()) +
                           "> does not fit the expected integer type.");
}

}  // namespace tandrel
