#pragma once
// The one headline (text, tone and symbol) that tells the user how to feel about the
// backup: shown atop the main window, in the menu bar and in the widget.

#include "core/policy/BackupSchedule.hpp"
#include "core/util/JSONCoding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::ScreenStanding {

struct Conditions {
    bool driveReturningBadData;  // a location is returning bad data
    bool backupRefused;  // the last backup was refused: a source looked empty or was missing
    bool unacknowledgedAnomaly;  // an unusual change the user has not confirmed
    BackupSchedule::Standing schedule;
    bool backupUnreachable;  // the backup's own location does not answer
    bool nothingProtected;   // no folder, and not the whole computer, is chosen to back up

    friend bool operator==(const Conditions&, const Conditions&) = default;
};

// How the headline is coloured; stored as "good", "neutral" or "attention".
enum class Tone { good, neutral, attention };

std::string_view rawValue(Tone tone);
// An exact match of a raw value; nothing otherwise.
std::optional<Tone> toneFromRawValue(std::string_view rawValue);

struct Headline {
    std::string text;
    Tone tone;
    std::string symbol;  // the name of the symbol image shown beside it

    friend bool operator==(const Headline&, const Headline&) = default;
};

// A bad drive or a refused backup outranks everything, then a schedule that needs
// attention, then an unacknowledged anomaly.
Headline headline(const Conditions& conditions);

}  // namespace tandrel::ScreenStanding

namespace tandrel {

template <>
struct JSONCoding<ScreenStanding::Tone> {
    static JSON encode(ScreenStanding::Tone tone, const JSONEncoding&) {
        return std::string(ScreenStanding::rawValue(tone));
    }
    static ScreenStanding::Tone decode(const JSONDecoding& decoding);
};

}  // namespace tandrel
