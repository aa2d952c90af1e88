#pragma once
// The size the main window takes in each phase: setup screens are 640 wide with a
// height by phase (and, before a backup is open, by what the welcome screen shows);
// the open backup gets the size it was last left at (980 by 680 the first time) once,
// when it follows a setup screen; the work
// phases and a later open phase leave the window as the user made it.

#include "app/model/central/ModelRecords.hpp"

#include <QSize>

#include <cstddef>
#include <optional>

namespace tandrel::views::WindowSizing {

struct Inputs {
    model::Phase::Kind phase = model::Phase::Kind::closed;
    bool showingOpen = false;
    bool keyWanted = false;
    bool addingNew = false;
    bool showingMoreSuggestions = false;
    std::size_t remembered = 0;
    bool wasSetupSized = false;
    // The size an open backup's window had when it was last left; the first size when
    // none was kept.
    std::optional<QSize> openSize = std::nullopt;
};

std::optional<int> setupWindowHeight(const Inputs& inputs);
std::optional<QSize> windowSize(const Inputs& inputs);

}  // namespace tandrel::views::WindowSizing
