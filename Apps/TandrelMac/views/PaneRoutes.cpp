/*
 * Maps each kind of pane to a function that builds its body. The builders capture nothing: the
 * context arrives with each call, and the pane argument goes unused because the kind alone decides
 * the body.
 */
#include "Apps/TandrelMac/views/PaneRoutes.hpp"

#include "Apps/TandrelMac/views/Blocks.hpp"
#include "Apps/TandrelMac/views/LocationPane.hpp"
#include "Apps/TandrelMac/views/OverviewPane.hpp"
#include "Apps/TandrelMac/views/PaneFrame.hpp"
#include "Apps/TandrelMac/views/RestorePane.hpp"

namespace tandrel::views {

PaneBody* headingOnlyPane(const QString& heading) {
    auto* title = new Sentence(heading, FontRole::headline);
    title->setObjectName(QStringLiteral("paneHeading"));
    return paneBody(nullptr, {title});
}

PaneBuilder paneBuilder(Pane::Kind kind) {
    switch (kind) {
        case Pane::Kind::overview:
            return [](const PaneContext& context, const Pane&) { return overviewPane(context); };
        case Pane::Kind::location:
            // Whichever location is selected, the pane shows them all.
            return [](const PaneContext& c, const Pane&) {
                return paneBody(nullptr, {new LocationPane(c)});
            };
        // The restore pane is given the model, the state and, of the dialogs, only reveal.
        case Pane::Kind::restore:
            return [](const PaneContext& c, const Pane&) {
                return paneBody(nullptr, {new RestorePane(c.model, c.state, c.dialogs.reveal)});
            };
        case Pane::Kind::history:
            return [](const PaneContext&, const Pane&) {
                return headingOnlyPane(fixedText("History"));
            };
    }
    // Reached only by a value outside the four cases. The result is then an empty builder, which a
    // caller must test before calling. Without a default, the compiler can warn when a new kind
    // has no case.
    return {};
}

}  // namespace tandrel::views
