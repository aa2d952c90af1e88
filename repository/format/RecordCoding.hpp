#pragma once
// How records store a bare UUID: its canonical upper-case text. Either case is read.

#include "core/util/JSONCoding.hpp"
#include "platform/uuid/UUID.hpp"

namespace tandrel::RecordCoding {

inline JSON encodeUUID(const UUID& uuid) {
    return uuid.uuidString();
}

inline UUID decodeUUID(const JSONDecoding& decoding) {
    const auto uuid = UUID::fromString(decoding.decode<std::string>());
    if (!uuid) decoding.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    return *uuid;
}

}  // namespace tandrel::RecordCoding
