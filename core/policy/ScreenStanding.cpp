#include "core/policy/ScreenStanding.hpp"

#include "core/wording/LocalizedText.hpp"

#include <array>

namespace tandrel {
namespace {

constexpr std::array<ScreenStanding::Tone, 3> tones = {
    ScreenStanding::Tone::good, ScreenStanding::Tone::neutral, ScreenStanding::Tone::attention};
constexpr const char* warning = "exclamationmark.triangle.fill";

}  // namespace

std::string_view ScreenStanding::rawValue(Tone tone) {
    switch (tone) {
        case Tone::good:
            return "good";
        case Tone::neutral:
            return "neutral";
        case Tone::attention:
            return "attention";
    }
    return "neutral";
}

std::optional<ScreenStanding::Tone> ScreenStanding::toneFromRawValue(std::string_view rawValue) {
    for (Tone tone : tones) {
        if (ScreenStanding::rawValue(tone) == rawValue) return tone;
    }
    return std::nullopt;
}

ScreenStanding::Headline ScreenStanding::headline(const Conditions& conditions) {
    // Nothing else can be said of a backup that cannot be reached, least of all that
    // the files are protected.
    if (conditions.backupUnreachable)
        return {localized("Your backup cannot be reached"), Tone::attention,
                "cable.connector.slash"};
    if (conditions.driveReturningBadData) {
        return {localized("This drive is not reliable"), Tone::attention,
                "externaldrive.badge.xmark"};
    }
    if (conditions.backupRefused)
        return {localized("Backups are not working"), Tone::attention, warning};
    const auto& schedule = conditions.schedule;
    // With no folder chosen no backup can run, so being out of date or failing is only
    // what follows from that: the step to take is choosing a folder.
    if (conditions.nothingProtected && schedule.needsAttention())
        return {localized("No folder is protected"), Tone::attention, warning};
    if (schedule.needsAttention()) return {schedule.headline(), Tone::attention, warning};
    if (conditions.unacknowledgedAnomaly)
        return {localized("Check what changed"), Tone::attention, warning};
    if (schedule.isGood()) {
        // A schedule that is up to date with nothing to back up protects nothing.
        if (conditions.nothingProtected)
            return {localized("No folder is protected"), Tone::attention, warning};
        return {schedule.headline(), Tone::good, "checkmark.circle.fill"};
    }
    return {schedule.headline(), Tone::neutral, "circle.dashed"};
}

ScreenStanding::Tone JSONCoding<ScreenStanding::Tone>::decode(const JSONDecoding& decoding) {
    const auto rawValue = decoding.decode<std::string>();
    const auto tone = ScreenStanding::toneFromRawValue(rawValue);
    if (!tone)
        decoding.dataCorrupted("Cannot initialize Tone from invalid String value " + rawValue);
    return *tone;
}

}  // namespace tandrel
