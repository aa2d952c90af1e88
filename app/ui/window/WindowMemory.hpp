#pragma once
// What the main window keeps of an open backup's look for the next start: the size the
// person gave it and the pane they were on, so that a backup opened again (at the start
// or at login) comes back as it was left rather than at the first size and the overview.

#include "app/model/copies/Locations.hpp"
#include "app/ui/window/Pane.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <QSize>

#include <optional>
#include <string_view>

namespace tandrel::views::WindowMemory {

inline constexpr std::string_view openSizeKey = "mainWindowOpenSize";
inline constexpr std::string_view paneKey = "mainWindowPane";

// A failure to store keeps what was stored.
void storeOpenSize(UserDefaults& defaults, QSize size);
// Nothing when none was stored or it does not read as a size.
std::optional<QSize> openSize(const UserDefaults& defaults);

// A copy's pane is kept by the copy's place: its identifier is new in every run.
void storePane(UserDefaults& defaults, const Pane& pane, const model::Locations& locations);
// Nothing when none was stored, or it names a copy that is not in the list now.
std::optional<Pane> pane(const UserDefaults& defaults, const model::Locations& locations);

}  // namespace tandrel::views::WindowMemory
