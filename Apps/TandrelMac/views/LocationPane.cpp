/*
 * Builds the pane of a copy location as two titled frames in one column, with a divider between
 * them. The constructor makes the frames and sets only their headings; their content is added
 * later through the accessors. It reads nothing from the model.
 */
#include "Apps/TandrelMac/views/LocationPane.hpp"

#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "Apps/TandrelMac/views/Blocks.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

// A section's frame: a column 8 apart that starts with its heading.
QWidget* section(const QString& heading, const char* name) {
    // Made without a parent: the frame belongs to nobody until the constructor adds it to a
    // layout, which then owns it.
    auto* frame = new QWidget;
    frame->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new Sentence(heading, FontRole::headline));
    return frame;
}

}  // namespace

LocationPane::LocationPane(model::ProtectionModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      locations_(section(fixedText("Locations"), "locationsSection")),
      receiving_(section(fixedText("From another device"), "iPhoneSection")) {
    setObjectName(QStringLiteral("locationPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(locations_);

    auto* receiving = new QWidget;
    auto* under = new QVBoxLayout(receiving);
    under->setContentsMargins(0, 0, 0, 0);
    // No spacing of its own, so the gaps are exact: 20 from the outer column plus 6 above the
    // line, and 6 below it.
    under->setSpacing(0);
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("receivingDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    under->addSpacing(6);
    under->addWidget(divider);
    under->addSpacing(6);
    under->addWidget(receiving_);
    column->addWidget(receiving);
    // Takes up spare height, so the sections stay at the top.
    column->addStretch(1);
}

}  // namespace tandrel::views
