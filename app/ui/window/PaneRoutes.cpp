/*
 * Maps each kind of pane to a function that builds its frame when called, so choosing a builder
 * creates no widget. Each builder makes a new pane from the context it is handed; all but the
 * overview wrap one view in paneBody() with no primary view. The restore pane also gets a callback
 * that tells the person where the files are when the folder does not open.
 */
#include "app/ui/window/PaneRoutes.hpp"

#include "app/ui/panes/history/HistoryPane.hpp"
#include "app/ui/panes/locations/LocationPane.hpp"
#include "app/ui/panes/overview/OverviewPane.hpp"
#include "app/ui/panes/restore/RestorePane.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneFrame.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QApplication>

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
        case Pane::Kind::restore:
            return [](const PaneContext& c, const Pane&) {
                // The restored folder itself opens; when nothing answers, that is said.
                auto open = [dialogs = c.dialogs](const QString& folder) {
                    // The lambda holds its own copy of the dialogs, because the pane can call it
                    // after the builder's context is gone. A missing openFolder counts as a failed
                    // one and leads to the alert.
                    if (dialogs.openFolder && dialogs.openFolder(folder)) return;
                    if (dialogs.alert)
                        dialogs.alert(QApplication::activeWindow(),
                                      qt(localized("No file manager opened the folder. Your files "
                                                   "are in %@.",
                                                   {folder.toStdString()})));
                };
                return paneBody(nullptr, {new RestorePane(c.model, c.state, std::move(open))});
            };
        case Pane::Kind::history:
            return [](const PaneContext& c, const Pane&) {
                return paneBody(nullptr, {new HistoryPane(c.model, c.state)});
            };
    }
    // Reached only by a value outside the enumerators; the empty function returned here must not
    // be called.
    return {};
}

}  // namespace tandrel::views
