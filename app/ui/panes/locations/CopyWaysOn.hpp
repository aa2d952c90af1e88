#pragma once
// The two ways on from a main location put back to an older state of itself, as the
// copy's row and the overview's panel both offer them: what only the copy holds comes
// back into the main location, or goes once the person has said so.

#include "app/model/copies/Locations.hpp"

class QPushButton;

namespace tandrel::views {

struct PaneContext;

struct CopyWaysOnButtons {
    QPushButton* bringBack;
    QPushButton* letGo;
};

// "Bring Back" brings what only `copy` holds into the main location at once; "Let Go"
// first asks, naming what goes, as nothing in the program reaches it afterwards.
CopyWaysOnButtons copyWaysOnButtons(const PaneContext& context,
                                    const model::Locations::Location& copy);

}  // namespace tandrel::views
