/*
 * Holds the non-template half of the JSON coding: walking a parsed document, reporting errors, and
 * coding the basic types. A JSONDecoding pairs a pointer into the parsed document with the path
 * that led there, and stepping into a member or element makes a new one with a longer path.
 * Decoders first call expect to check the JSON kind, then extract the value, so a failure carries
 * its place in the document. The parsed JSON must outlive the decodings that point into it.
 */
#include "core/util/JSONCoding.hpp"

#include "core/util/Base64.hpp"
#include "core/util/ISO8601DateFormatter.hpp"

#include <cmath>

namespace tandrel {
namespace {

// The articles are part of the names because expect puts them straight into its sentence, as in
// "but found an array instead."
const char* kindName(JSON::value_t kind) {
    switch (kind) {
        case JSON::value_t::null:
            return "null";
        case JSON::value_t::object:
            return "an object";
        case JSON::value_t::array:
            return "an array";
        case JSON::value_t::string:
            return "a string";
        case JSON::value_t::boolean:
            return "a boolean";
        case JSON::value_t::number_integer:
        case JSON::value_t::number_unsigned:
        case JSON::value_t::number_float:
            return "a number";
        default:
            return "an unknown value";
    }
}

// The library stores a JSON number in one of three kinds depending on how it was written; decoding
// treats them as one.
bool isNumber(JSON::value_t kind) {
    return kind == JSON::value_t::number_integer || kind == JSON::value_t::number_unsigned ||
           kind == JSON::value_t::number_float;
}

}  // namespace

// A path of "items", "Index 2", "name" gives "items.Index 2.name"; the root's empty path gives
// empty text.
std::string DecodingError::codingPathText() const {
    std::string text;
    for (const std::string& key : codingPath) {
        if (!text.empty()) text += '.';
        text += key;
    }
    return text;
}

JSONDecoding JSONDecoding::operator[](std::string_view key) const {
    expect(JSON::value_t::object, "an object");
    const auto found = value_->find(key);
    if (found == value_->end()) {
        fail(DecodingError::Kind::keyNotFound,
             "No value associated with key \"" + std::string(key) + "\".");
    }
    CodingPath path = path_;
    path.emplace_back(key);
    // A member that is present but null is still returned, and fails only when a decoder expects
    // another kind.
    return JSONDecoding(*found, dates_, std::move(path));
}

// The receiver must still be an object: only the member may be missing, so a wrong type here
// throws instead of giving nothing.
std::optional<JSONDecoding> JSONDecoding::ifPresent(std::string_view key) const {
    expect(JSON::value_t::object, "an object");
    const auto found = value_->find(key);
    if (found == value_->end() || found->is_null()) return std::nullopt;
    CodingPath path = path_;
    path.emplace_back(key);
    return JSONDecoding(*found, dates_, std::move(path));
}

std::vector<JSONDecoding> JSONDecoding::elements() const {
    expect(JSON::value_t::array, "an array");
    std::vector<JSONDecoding> result;
    result.reserve(value_->size());
    for (std::size_t i = 0; i < value_->size(); ++i) {
        // Each element extends its own copy of the path, so indices of earlier elements do not
        // pile up.
        CodingPath path = path_;
        path.push_back("Index " + std::to_string(i));
        result.emplace_back((*value_)[i], dates_, std::move(path));
    }
    return result;
}

void JSONDecoding::fail(DecodingError::Kind kind, std::string description) const {
    throw DecodingError(kind, path_, std::move(description));
}

void JSONDecoding::expect(JSON::value_t kind, std::string_view expected) const {
    const JSON::value_t actual = value_->type();
    // Asking for any number kind accepts all three, so 3 passes where number_float is named and
    // 3.5 passes where number_integer is. Whether a number is whole is settled later by the
    // integer decoding.
    const bool matches = isNumber(kind) ? isNumber(actual) : actual == kind;
    if (matches) return;
    // Null is reported as a missing value, not as a wrong type.
    const auto failureKind = actual == JSON::value_t::null ? DecodingError::Kind::valueNotFound
                                                           : DecodingError::Kind::typeMismatch;
    fail(failureKind, "Expected to decode " + std::string(expected) + " but found " +
                          kindName(actual) + " instead.");
}

std::string JSONEncoder::dump(const JSON& json) const {
    try {
        // An indent of -1 means compact text on one line. The strict handler throws on invalid
        // UTF-8 instead of replacing or dropping bytes, and that exception is turned into an
        // EncodingError.
        return json.dump(pretty_ ? 2 : -1, ' ', false, JSON::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        throw EncodingError({}, "A text to be written is not valid UTF-8.");
    }
}

JSON JSONDecoder::parse(std::string_view text) {
    // With exceptions turned off, the parser marks a failure by returning a discarded value, which
    // is tested next.
    JSON json = JSON::parse(text, nullptr, false);
    if (json.is_discarded()) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "The given data was not valid JSON.");
    }
    return json;
}

namespace detail {

std::optional<std::int64_t> wholeNumberSigned(const JSON& json) {
    // The library's is_number_integer is also true for unsigned values, so those are excluded here
    // and range-checked below.
    if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    }
    const double value = json.get<double>();
    // The bounds are -2^63 and 2^63. The upper test is strict because the largest int64, 2^63 - 1,
    // has no exact double and the cast of 2^63 itself would overflow.
    if (std::trunc(value) == value && value >= -9.2233720368547758e18 &&
        value < 9.2233720368547758e18) {
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> wholeNumberUnsigned(const JSON& json) {
    if (json.is_number_unsigned()) return json.get<std::uint64_t>();
    const auto value = wholeNumberSigned(json);
    if (value && *value >= 0) return static_cast<std::uint64_t>(*value);
    // Floats from 2^63 up to but not including 2^64 are beyond the signed path but still fit: 1e19
    // is accepted here. A negative number finds no match and gives nothing.
    if (json.is_number_float()) {
        const double d = json.get<double>();
        if (std::trunc(d) == d && d >= 0 && d < 1.8446744073709552e19)
            return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

std::string numberText(const JSON& json) {
    return json.dump();
}

}  // namespace detail

bool JSONCoding<bool>::decode(const JSONDecoding& decoding) {
    decoding.expect(JSON::value_t::boolean, "a boolean");
    return decoding.json().get<bool>();
}

JSON JSONCoding<double>::encode(double value, const JSONEncoding&) {
    // JSON has no form for infinity or NaN, and the library would write them as null, so they are
    // refused before reaching the text.
    if (!std::isfinite(value)) throw EncodingError({}, "A number to be written is not finite.");
    return value;
}

double JSONCoding<double>::decode(const JSONDecoding& decoding) {
    // Naming number_float admits integers too, so a stored 3 reads as 3.0.
    decoding.expect(JSON::value_t::number_float, "a number");
    return decoding.json().get<double>();
}

std::string JSONCoding<std::string>::decode(const JSONDecoding& decoding) {
    decoding.expect(JSON::value_t::string, "a string");
    return decoding.json().get<std::string>();
}

JSON JSONCoding<Date>::encode(Date value, const JSONEncoding& encoding) {
    // Checked ahead of the switch because both strategies need it: the text formatter requires a
    // finite date, and a JSON number cannot hold anything else.
    if (!std::isfinite(value.timeIntervalSinceReferenceDate)) {
        throw EncodingError({}, "A date to be written is not a finite moment.");
    }
    switch (encoding.dates()) {
        case DateCodingStrategy::iso8601WithMilliseconds:
            return ISO8601DateFormatter().string(value);
        case DateCodingStrategy::secondsSinceReferenceDate:
            return value.timeIntervalSinceReferenceDate;
    }
    return nullptr;
}

// The strategy decides which JSON kind is acceptable: a number under the text strategy is a type
// mismatch, and so is text under the numeric one.
Date JSONCoding<Date>::decode(const JSONDecoding& decoding) {
    switch (decoding.dates()) {
        case DateCodingStrategy::iso8601WithMilliseconds: {
            decoding.expect(JSON::value_t::string, "a date string");
            const auto date =
                ISO8601DateFormatter().date(decoding.json().get_ref<const std::string&>());
            // dataCorrupted does not return, so the dereference below is reached only with a date.
            if (!date) decoding.dataCorrupted("not an ISO 8601 timestamp with fractional seconds");
            return *date;
        }
        case DateCodingStrategy::secondsSinceReferenceDate:
            decoding.expect(JSON::value_t::number_float, "a number");
            return Date(decoding.json().get<double>());
    }
    decoding.dataCorrupted("Unknown date coding.");
}

JSON JSONCoding<std::vector<std::uint8_t>>::encode(const std::vector<std::uint8_t>& value,
                                                   const JSONEncoding&) {
    return Base64::encode(value);
}

std::vector<std::uint8_t> JSONCoding<std::vector<std::uint8_t>>::decode(
    const JSONDecoding& decoding) {
    decoding.expect(JSON::value_t::string, "base64 text");
    // The text is borrowed by reference to avoid a copy; the kind check above must come first,
    // since get_ref throws the library's own error on a non-string.
    auto bytes = Base64::decode(decoding.json().get_ref<const std::string&>());
    if (!bytes) decoding.dataCorrupted("Encountered Data is not valid Base64.");
    return std::move(*bytes);
}

}  // namespace tandrel
