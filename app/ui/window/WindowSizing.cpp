/*
 * Chooses a window size from the phase and the welcome screen's flags. windowSize settles the open
 * phase itself and otherwise pairs the height from setupWindowHeight with a fixed width; an empty
 * result means no size is asked for.
 */
#include "app/ui/window/WindowSizing.hpp"

#include <algorithm>

namespace tandrel::views {

std::optional<int> WindowSizing::setupWindowHeight(const Inputs& inputs) {
    using Kind = model::Phase::Kind;
    switch (inputs.phase) {
        case Kind::showingRecoveryKey:
            return 720;
        case Kind::failed:
            return 360;
        case Kind::creating:
        case Kind::opening:
            return 260;
        case Kind::closed:
            if (inputs.showingOpen || inputs.keyWanted) return 500;
            // Three remembered backups give 370 + 150 = 520, and seven or more reach the cap of
            // 700. Limiting the count to 100 first keeps the cast and the product small.
            if (!inputs.addingNew && inputs.remembered >= 1)
                return std::min<int>(
                    370 + 50 * static_cast<int>(std::min<std::size_t>(inputs.remembered, 100)),
                    700);
            return inputs.showingMoreSuggestions ? 960 : 660;
        case Kind::backingUp:
        case Kind::open:
        case Kind::verifying:
        case Kind::restoring:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QSize> WindowSizing::windowSize(const Inputs& inputs) {
    if (inputs.phase == model::Phase::Kind::open) {
        // Without a setup-sized window before it, the open phase asks for nothing, even if
        // openSize is set.
        if (inputs.wasSetupSized) return inputs.openSize.value_or(QSize(980, 680));
        return std::nullopt;
    }
    if (const auto height = setupWindowHeight(inputs)) return QSize(640, *height);
    return std::nullopt;
}

}  // namespace tandrel::views
