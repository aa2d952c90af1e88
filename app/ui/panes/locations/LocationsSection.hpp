#pragma once
// "Locations": every place that keeps a copy of the open backup, each with its state
// in a symbol and in words, "Remove" for all but the primary; "Check All", "Update
// All" and "Add Location..." above, quiet while work runs; then the drive rotation,
// the last message, repairing from another location once damage was found, the notes
// on waiting and lagging copies, and how many confirmed copies there are. It keeps
// nothing of its own: every action goes to the model, whose facts it shows.

#include "app/model/copies/Locations.hpp"
#include "app/ui/widgets/RedrawnColumn.hpp"
#include "app/ui/window/PaneRoutes.hpp"

#include <QColor>

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::views {

class LocationsSection final : public RedrawnColumn {
    Q_OBJECT
public:
    explicit LocationsSection(const PaneContext& context, QWidget* parent = nullptr);

    // The symbol of a location's state, and its colour while `confirmedCopies` copies
    // are confirmed.
    static std::string_view stateSymbol(model::Locations::Location::State::Kind kind);
    static QColor stateColour(model::Locations::Location::State::Kind kind,
                              std::int64_t confirmedCopies);
    // How the repair buttons and the sidebar name a location: the last part of its path.
    static QString shortName(const model::Locations::Location& location);

private:
    void draw(QVBoxLayout* column);
    QWidget* header();
    QWidget* locationRow(const model::Locations::Location& location, std::int64_t confirmed);
    QWidget* repairBlock();

    PaneContext context_;
};

}  // namespace tandrel::views
