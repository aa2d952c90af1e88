/*
 * Offers two ways on for a copy that holds something the main backup lacks: bring it back, or let
 * it go. Both buttons hand the copy to the model, which does the work; letting go first passes
 * through agreedToLetGo(), since it cannot be undone from Tandrel.
 */
#include "app/ui/panes/locations/CopyWaysOn.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneRoutes.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <QPushButton>

namespace tandrel::views {
namespace {

// Whether the person agreed to let go of what only `copy` holds.
bool agreedToLetGo(const qtplatform::FileDialogs& dialogs, QWidget* parent,
                   const model::Locations::Location& copy) {
    // Without a way to ask, the answer counts as no, so nothing is let go unasked.
    if (!dialogs.confirm) return false;
    // The count picks the wording of both title and message. With 0 there is no number to name, so
    // the question speaks of the copy following this backup instead.
    const std::int64_t held = copy.state.snapshots();
    // Every copy follows the main backup once it goes on, so the question names what
    // the main backup lacks, not one copy as the only holder.
    const std::string title =
        held > 0
            ? localized("Let go of %@ that this backup lacks?", {Phrasing::count(held, "backup")})
            : localized("Go on from this backup and let %@ follow it?", {copy.title()});
    const std::string message =
        held > 0 ? localized(
                       "%@ holds them. This backup goes on without them, and its copies "
                       "follow it at their next update. You cannot restore them from "
                       "Tandrel afterwards.",
                       {copy.title()})
                 : localized(
                       "%@ follows this backup at its next update, and what only it "
                       "holds can no longer be restored from Tandrel.",
                       {copy.title()});
    return dialogs.confirm(parent, qt(title), qt(message), fixedText("Let Go"));
}

}  // namespace

CopyWaysOnButtons copyWaysOnButtons(const PaneContext& context,
                                    const model::Locations::Location& copy) {
    model::ProtectionModel& model = context.model;
    auto* bringBack = smallButton(fixedText("Bring Back"), "bringBackButton");
    bringBack->setAccessibleName(qt(localized("Bring back what only %@ holds", {copy.title()})));
    // The location is captured by value, so the button acts on it as it was when the buttons were
    // made. The model is the context object, which ends the connection if the model goes first.
    QObject::connect(bringBack, &QPushButton::clicked, &model,
                     [&model, copy] { model.bringBackFrom(copy); });
    auto* letGo = smallButton(fixedText("Let Go"), "letGoButton");
    letGo->setAccessibleName(qt(localized("Let go what only %@ holds", {copy.title()})));
    // The dialogs are copied too, so the handler does not lean on the context later. The window is
    // looked up at the click, because the button has not been placed in one yet.
    QObject::connect(letGo, &QPushButton::clicked, &model,
                     [&model, letGo, dialogs = context.dialogs, copy] {
                         if (agreedToLetGo(dialogs, letGo->window(), copy))
                             model.letGoWhatOnlyCopyHolds(copy);
                     });
    // Neither button is given a parent here; the caller has to place them.
    return {bringBack, letGo};
}

}  // namespace tandrel::views
