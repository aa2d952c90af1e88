#pragma once
// "Add Location...": the menu that adds another place to keep a copy, a folder or
// drive through the folder panel, a bucket or another computer through their sheets.

class QToolButton;

namespace tandrel::views {

struct PaneContext;

QToolButton* addLocationMenu(const PaneContext& context);

}  // namespace tandrel::views
