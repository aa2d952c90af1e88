/*
 * Weighs a source's present file count against the previous one and decides whether the backup may
 * go ahead. The verdict from look carries the counts or the folder that sentence later puts into
 * words. Nothing is kept between calls, so the previous count has to come from the caller.
 */
#include "core/policy/EmptyBackupCheck.hpp"

#include <algorithm>

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

EmptyBackupCheck::Verdict EmptyBackupCheck::look(std::optional<std::uint64_t> previousFileCount,
                                                 std::uint64_t currentFileCount, bool sourceExists,
                                                 std::string_view path) {
    // Checked before the counts, so a missing source is refused even when there is no previous
    // backup.
    if (!sourceExists) return Verdict::sourceMissing(std::string(path));
    // In a small set a few deletions already make a large share. This also keeps the divisor below
    // from being zero.
    if (!previousFileCount || *previousFileCount < smallestMeaningfulSet) return Verdict::proceed();
    const std::uint64_t previous = *previousFileCount;
    // Capping the current count stops the unsigned subtraction from wrapping when the source has
    // grown: 100 before and 120 now gives 0 vanished.
    const std::uint64_t vanished = previous - std::min(currentFileCount, previous);
    const double share = static_cast<double>(vanished) / static_cast<double>(previous);
    // Of 100 files, 10 left is a share of 0.9 and is refused; 11 left is 0.89 and proceeds.
    if (share >= vanishedShare) return Verdict::suspiciouslyEmpty(previous, currentFileCount);
    return Verdict::proceed();
}

std::optional<std::string> EmptyBackupCheck::Verdict::shortReason(std::string_view source) const {
    switch (kind_) {
        case Kind::suspiciouslyEmpty:
            return localized("%@ looks empty, so nothing was recorded.", {source});
        case Kind::sourceMissing:
            return localized("%@ is not there, so nothing was recorded.", {source});
        case Kind::proceed:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> EmptyBackupCheck::Verdict::sentence(std::string_view source) const {
    switch (kind_) {
        case Kind::suspiciouslyEmpty:
            return localized(
                "%@ has %@ in it, and had %@ at the last backup. Nothing was changed. If a drive "
                "is not connected, connect it. If you meant to empty it, back up again and this "
                "will be accepted.",
                {source, Phrasing::count(now_, "file"), Phrasing::count(was_, "file")});
        case Kind::sourceMissing:
            return localized(
                "%@ is not there, so nothing was backed up from it and nothing in your backup was "
                "changed. This is usually a drive that is not connected.",
                {path_});
        case Kind::proceed:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tandrel
