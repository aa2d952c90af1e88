/*
 * Stacks two sections in one column without margins, handing the whole context to the first and
 * only its model to the second.
 */
#include "app/ui/panes/locations/LocationPane.hpp"

#include "app/ui/panes/locations/LocationsSection.hpp"
#include "app/ui/panes/locations/ReceivingSection.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/window/PaneRoutes.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tandrel::views {

// An empty `computerName` is swapped for the host's name here, so the receiving section gets a
// callable either way. Both sections start without a parent and become the pane's children when
// its column takes them in.
LocationPane::LocationPane(const PaneContext& context, std::function<std::string()> computerName,
                           QWidget* parent)
    : QWidget(parent),
      locations_(new LocationsSection(context)),
      receiving_(new ReceivingSection(
          context.model, computerName ? std::move(computerName) : ReceivingSection::hostName)) {
    setObjectName(QStringLiteral("locationPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(locations_);

    column->addSpacing(6);
    column->addWidget(midToneDivider("receivingDivider"));
    column->addSpacing(6);
    column->addWidget(receiving_);
    column->addStretch(1);
}

}  // namespace tandrel::views
