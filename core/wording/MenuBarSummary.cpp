/*
 * Chooses the icon and line of the menu-bar item: a running backup comes first, then the tone of
 * the standing, and for a good tone the time of the last success.
 */
#include "core/wording/MenuBarSummary.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

std::string_view MenuBarSummary::symbol(Icon icon) {
    switch (icon) {
        case Icon::protected_:
            return "checkmark.shield.fill";
        case Icon::working:
            return "arrow.triangle.2.circlepath";
        case Icon::needsAttention:
            return "exclamationmark.shield.fill";
        case Icon::idle:
            return "shield";
    }
    // Reached only by a value outside the enum, which gets the same image as idle.
    return "shield";
}

MenuBarSummary::Summary MenuBarSummary::summary(const ScreenStanding::Headline& standing,
                                                bool isWorking, std::optional<Date> lastSuccess,
                                                Date now) {
    using ScreenStanding::Tone;
    // Tested before the tone, so even a standing that needs attention gives way to this line while
    // a backup runs.
    if (isWorking) return {Icon::working, localized("Backing up...")};
    switch (standing.tone) {
        case Tone::neutral:
            return {Icon::idle, standing.text};
        case Tone::attention:
            return {Icon::needsAttention, standing.text};
        case Tone::good:
            break;
    }
    // A success 300 seconds before `now` reads "Backed up 5 minutes ago", one 30 seconds before it
    // "Backed up just now".
    if (lastSuccess)
        return {Icon::protected_, localized("Backed up %@", {Phrasing::ago(*lastSuccess, now)})};
    return {Icon::protected_, localized("Protected")};
}

const MenuBarSummary::Summary& MenuBarSummary::nothingOpen() {
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    static const Summary summary{Icon::idle, localized("No backup is open")};
    return summary;
}

}  // namespace tandrel
