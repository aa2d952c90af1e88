/*
 * Parses text into JSON while a callback watches the nesting, and reports both bad syntax and
 * excess depth as a DecodingError.
 */
#include "transfer/FlatJSON.hpp"

namespace tandrel::FlatJSON {
namespace {
struct TooDeep {};
}  // namespace

JSON parse(std::string_view text, int maximumDepth, const char* tooDeep) {
    try {
        JSON json = JSON::parse(
            text,
            [maximumDepth](int depth, JSON::parse_event_t event, JSON&) {
                // The outermost value starts at depth 0, so a limit of 2 admits {"a":[1]} and
                // stops at the inner bracket of {"a":[[1]]}.
                if ((event == JSON::parse_event_t::object_start ||
                     event == JSON::parse_event_t::array_start) &&
                    depth >= maximumDepth) {
                    throw TooDeep{};
                }
                return true;
            },
            false);
        // Exceptions are switched off in the call above, so bad syntax arrives here as a discarded
        // value.
        if (json.is_discarded()) {
            throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                                "The given data was not valid JSON.");
        }
        return json;
    } catch (const TooDeep&) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, tooDeep);
    }
}

}  // namespace tandrel::FlatJSON
