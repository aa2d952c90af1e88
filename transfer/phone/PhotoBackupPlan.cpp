/*
 * Sorts a photo library's items into three counts and a download size, then words the result for
 * the user. plan() makes one pass and keeps nothing between calls; sentence() works from the
 * totals alone and chooses its text by whether any photo still has to be downloaded.
 */
#include "transfer/phone/PhotoBackupPlan.hpp"

#include "core/util/SaturatingArithmetic.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "transfer/phone/DeviceKind.hpp"

#include <algorithm>

namespace tandrel::PhotoBackupPlan {

Plan plan(const std::vector<Item>& items) {
    Plan result;
    for (const auto& item : items) {
        switch (item.availability) {
            case Availability::original:
                ++result.readyNow;
                break;
            case Availability::previewOnly:
                ++result.needsDownloading;
                // The sum stops at the limit of its type instead of overflowing, which for a
                // signed integer is undefined behaviour.
                result.bytesToDownload = saturatingAdd(result.bytesToDownload, item.bytes);
                break;
            case Availability::unavailable:
                ++result.unavailable;
                break;
        }
    }
    return result;
}

// Takes any Plan, including one not made by plan(), so a count below 1 is treated as nothing to
// download. The byte total is raised to 0 before it is made unsigned, since -1 would otherwise
// turn into 18446744073709551615.
std::string sentence(const Plan& plan) {
    const std::string word = DeviceKinds::word();
    if (plan.needsDownloading < 1) {
        return localized("%1$@ ready to back up from this %2$@.",
                         {Phrasing::count(plan.readyNow, "photo"), word});
    }
    // A negative total cannot be downloaded; it reads as nothing to download.
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.bytesToDownload, 0));
    std::string text = localized(
        "%1$@ %2$@ not stored on this %3$@ in full, because iCloud Photos keeps the originals "
        "and leaves previews here. Tandrel downloads each original before backing it up, which "
        "needs %4$@ over your connection and can take a long time. It picks up where it left "
        "off.",
        {Phrasing::count(plan.needsDownloading, "photo"), Phrasing::wasWere(plan.needsDownloading),
         word, Phrasing::bytes(bytes)});
    if (plan.unavailable > 0) {
        // Appended in turn: `" " + std::string` trips GCC 12's -Wrestrict in Release builds.
        text += ' ';
        text += localized("%@ cannot be read at all and every one of them is listed by name.",
                          {Phrasing::count(plan.unavailable, "photo")});
    }
    return text;
}

}  // namespace tandrel::PhotoBackupPlan
