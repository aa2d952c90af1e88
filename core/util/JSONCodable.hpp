#pragma once
// What the header of a type that codes itself needs (see core/util/JSONCoding.hpp): the
// JSON value and the coding classes, declared but not defined, so that including a
// record does not bring in the whole JSON library. The record's source file includes
// core/util/JSONCoding.hpp.

#include <nlohmann/json_fwd.hpp>

namespace tandrel {

using JSON = nlohmann::json;

class JSONEncoding;
class JSONDecoding;

// Coding of a type that does not code itself; specialised in core/util/JSONCoding.hpp and
// beside the types it codes.
template <class T, class Enable = void>
struct JSONCoding;

}  // namespace tandrel
