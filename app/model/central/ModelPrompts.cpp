// The model's prompts and diagnostics: the review prompt, the report the user can send
// for help, and source names.
#include "app/model/central/ProtectionModel.hpp"

#include "core/model/AppVersion.hpp"
#include "core/model/NetworkShare.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "diagnostics/Redaction.hpp"
#include "diagnostics/SystemVersion.hpp"
#include "storage/VolumeIdentity.hpp"

namespace tandrel::model {
namespace {

constexpr std::string_view reviewKey = "reviewPrompt";
constexpr std::string_view firstUsedKey = "firstUsed";

// The first match wins, so the order matters: the flags for remote places are tested before the
// path is looked up as a mount or volume. A path whose device is a network share is named so
// before removability is considered, and whatever matches nothing counts as a local folder.
std::string locationKind(const Locations::Location& location) {
    // A remote location's path is a name, never something on this computer's disks.
    if (location.objectStore) return "object storage";
    if (location.webdav) return "WebDAV server";
    if (location.mac) return "another computer";
    if (location.cloudNote) return "cloud folder";
    if (const auto device = VolumeIdentity::mountDevice(location.path);
        device && NetworkShare::kind(*device))
        return "network share";
    if (const auto volume = VolumeIdentity::read(location.path); volume && volume->isRemovable)
        return "external drive";
    return "folder on this computer";
}

}  // namespace

// The date is kept as seconds since the reference date. A missing or non-numeric value is replaced
// by the present moment, so the first call fixes the date and later calls read it back.
Date ProtectionModel::firstUseDate() {
    if (const auto stored = environment_.defaults.value(firstUsedKey);
        stored && stored->is_number())
        return Date(stored->get<double>());
    const Date now = environment_.clock.now();
    try {
        environment_.defaults.set(firstUsedKey, now.timeIntervalSinceReferenceDate);
    } catch (const UserDefaultsError&) {
        // Not kept: the next reading fixes the date instead.
    }
    return now;
}

// A record that is missing or does not decode starts again with zero counts. The first-use date
// has a key of its own, so it survives the loss of this record.
ReviewPrompt ProtectionModel::storedReview() {
    if (const auto stored = environment_.defaults.value(reviewKey)) {
        try {
            return SettingsJSON::decoding(*stored).decode<ReviewPrompt>();
        } catch (const DecodingError&) {
        }
    }
    return ReviewPrompt{0, firstUseDate(), std::nullopt, 0, false};
}

// Failing to encode or save is passed over, since the prompt must not disturb the work that led to
// it; the count or the asking just made is then not kept.
void ProtectionModel::storeReview(const ReviewPrompt& review) {
    try {
        environment_.defaults.set(reviewKey, SettingsJSON::encoding().encode(review));
    } catch (const EncodingError&) {
    } catch (const UserDefaultsError&) {
    }
}

// Only a successful backup raises the count, but the question is weighed at whichever moment is
// passed in. Each call stores the record once, either marked as asked or with just the updated
// count and date.
void ProtectionModel::considerAskingForReview(ReviewPrompt::Moment moment) {
    ReviewPrompt review = storedReview();
    if (moment == ReviewPrompt::Moment::backupSucceeded) ++review.successfulBackups;
    if (!review.firstUsed) review.firstUsed = firstUseDate();
    const Date now = environment_.clock.now();
    if (review.shouldAsk(moment, now)) {
        storeReview(review.asked(now));
        setShouldAskForReview(true);
    } else {
        storeReview(review);
    }
}

// Locations go into the report as kinds alone, without their paths or names. The scrubbing
// function holds the home folder and user name by reference, so it may be used only while this
// call runs.
DiagnosticReport ProtectionModel::diagnostics() const {
    std::vector<std::string> kinds;
    for (const auto& location : locations_->locations())
        kinds.push_back(locationKind(location));
    const std::string home = environment_.homeFolder;
    const std::string user = environment_.userName;
    return DiagnosticReport::build(
        AppVersion::current(environment_.bundle), SystemVersion::text(), summary_.formatVersion,
        static_cast<std::int64_t>(summary_.snapshots.size()), summary_.blobCount, kinds,
        timing_->schedule().frequency.sentence(), timing_->schedule().lastSuccess,
        timing_->schedule().lastFailure, 0, maintenance_->verifiedAt(), tick_,
        [&home, &user](std::string_view text) { return Redaction::scrub(text, home, user); });
}

// The whole computer is matched on the exact path, before trimming. Trailing slashes are then
// dropped, so "/data/Photos//" gives "Photos"; the size check keeps a lone "/" from becoming
// empty.
std::string ProtectionModel::sourceName(std::string_view path) {
    if (path == WholeComputer::dataVolume) return localized("This whole computer");
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    return std::string(PathText::lastPathComponent(trimmed));
}

}  // namespace tandrel::model
