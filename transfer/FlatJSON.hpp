#pragma once
// The messages a peer sends are flat JSON objects. They are parsed with a limit on
// nesting, so a peer cannot make this end build a deep structure.

#include "core/util/JSONCoding.hpp"

#include <string_view>

namespace tandrel::FlatJSON {

// The JSON in `text`; DecodingError (dataCorrupted) when it is not JSON or nests
// `maximumDepth` levels or deeper. `tooDeep` is that error's sentence.
JSON parse(std::string_view text, int maximumDepth, const char* tooDeep);

}  // namespace tandrel::FlatJSON
