/*
 * Puts a schedule's standing into words: a headline, a sentence of detail, and two yes-or-no
 * judgements about it. Each answer is worked out afresh from kind() and the alternative that
 * as<...>() yields. Where a case has been picked by kind(), the pointer is used without a null
 * check, so the two must agree on which alternative is held. A new kind needs a look at every one
 * of these methods.
 */
#include "core/policy/BackupSchedule.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {
namespace {

using Standing = BackupSchedule::Standing;

// " 1,234 files." in plain English, or nothing when the count is unknown.
std::string fileSuffix(std::optional<std::uint64_t> files) {
    // An empty string lets callers append the result without testing for a count first.
    if (!files) return {};
    // Appended in turn: `" " + std::string` trips GCC 12's -Wrestrict in Release builds.
    std::string suffix(" ");
    suffix += Phrasing::grouped(*files);
    suffix += *files == 1 ? " file." : " files.";
    return suffix;
}

// The reason follows after one space, so the sentence passed in must already end with its own full
// stop.
std::string withReason(std::string sentence, const std::optional<std::string>& reason) {
    if (reason) sentence += " " + *reason;
    return sentence;
}

}  // namespace

std::string Standing::headline() const {
    switch (kind()) {
        case Kind::manual:
            return as<Manual>()->lastSuccess ? localized("Backed up")
                                             : localized("Ready to protect your files");
        case Kind::upToDate:
            return localized("You're protected");
        case Kind::failing:
            return localized("Backups are not working");
        case Kind::overdue:
            return localized("Your backup is out of date");
        case Kind::neverRun:
            return localized("Ready to protect your files");
    }
    // Reached only if kind() holds a value outside the cases above.
    return localized("Ready to protect your files");
}

bool Standing::isGood() const {
    // A manual schedule has no due time to miss, so one success counts as good however old it is.
    if (const auto* manual = as<Manual>()) return manual->lastSuccess.has_value();
    return kind() == Kind::upToDate;
}

// Not the opposite of isGood(): a backup that has never run, or a manual one without a success, is
// neither good nor in need of attention.
bool Standing::needsAttention() const {
    return kind() == Kind::failing || kind() == Kind::overdue;
}

// Overdue and failing return from inside the switch with their own sentences. The other kinds only
// set lastSuccess, or leave it empty, and share the two returns at the end.
std::string Standing::detail(std::optional<std::uint64_t> files, Date asOf) const {
    std::optional<Date> lastSuccess;
    switch (kind()) {
        case Kind::manual:
            lastSuccess = as<Manual>()->lastSuccess;
            break;
        case Kind::upToDate:
            lastSuccess = as<UpToDate>()->lastSuccess;
            break;
        case Kind::neverRun:
            break;
        case Kind::overdue: {
            const auto& overdue = *as<Overdue>();
            if (!overdue.lastSuccess) return localized("No backup has ever succeeded.");
            return localized("Last backup %@.", {Phrasing::staleness(*overdue.lastSuccess, asOf)}) +
                   fileSuffix(files);
        }
        case Kind::failing: {
            const auto& failing = *as<Failing>();
            if (!failing.lastSuccess)
                return withReason(localized("No backup has ever succeeded."), failing.reason);
            // The file count is left out here; the reason for the failure takes its place after
            // the age.
            return withReason(localized("Last successful backup %@.",
                                        {Phrasing::staleness(*failing.lastSuccess, asOf)}),
                              failing.reason);
        }
    }
    if (!lastSuccess) return localized("Nothing has been backed up here yet.");
    return localized("Last backup %@.", {Phrasing::ago(*lastSuccess, asOf)}) + fileSuffix(files);
}

}  // namespace tandrel
