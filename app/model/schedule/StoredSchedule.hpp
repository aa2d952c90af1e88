#pragma once
// A backup's schedule as kept in the settings, with the place it runs at: the backups it
// counts were made there, and another remembered place of the same backup has not had
// them, or not only them.

#include "core/policy/BackupSchedule.hpp"
#include "core/util/JSONCodable.hpp"

#include <optional>
#include <string>

namespace tandrel::model {

struct StoredSchedule {
    BackupSchedule schedule;
    // The place opened when it was stored: the folder in standard form, or the bucket's
    // or server's name; nothing in records kept before the place was.
    std::optional<std::string> place{};
    bool placeOnServer = false;

    JSON encode(const JSONEncoding& encoding) const;
    static StoredSchedule decode(const JSONDecoding& decoding);
};

}  // namespace tandrel::model
