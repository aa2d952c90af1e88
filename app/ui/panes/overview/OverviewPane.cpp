/*
 * Builds the overview once from its sections and the back-up bar. The sections follow the model
 * through their own signals, so nothing here redraws them; only the rollback notice, a plain
 * panel, has its visibility wired in this function.
 */
#include "app/ui/panes/overview/OverviewPane.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/panes/overview/BackupControls.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/widgets/Panels.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneFrame.hpp"
#include "app/ui/window/PaneRoutes.hpp"

#include <QVBoxLayout>

namespace tandrel::views {
namespace {

// The card hands its inner layout back through the reference, and adding the content there makes
// it the panel's child.
QWidget* inCard(QWidget* content, const char* name) {
    QVBoxLayout* layout = nullptr;
    RoundedPanel* panel = card(layout);
    panel->setObjectName(QString::fromLatin1(name));
    layout->addWidget(content);
    return panel;
}

}  // namespace

PaneBody* overviewPane(const PaneContext& context) {
    model::ProtectionModel& model = context.model;
    auto* body = new PaneBody(new BackUpBar(model));
    body->setObjectName(QStringLiteral("overviewPane"));
    body->addSection(new HeadlineBlock(model));
    RoundedPanel* rollback = warningPanel(
        fixedText("This backup looks older than it should"),
        fixedText("Something may have replaced it with an earlier copy. Nothing has been "
                  "deleted, and pruning is blocked here until this is resolved."));
    rollback->setObjectName(QStringLiteral("rollbackWarning"));
    // Built in every case and merely hidden, so it keeps its place among the sections. The signal
    // below reports only changes, so the first state is set here.
    rollback->setVisible(model.rollbackSuspected());
    QObject::connect(&model, &model::ProtectionModel::rollbackSuspectedChanged, rollback,
                     [rollback, &model] { rollback->setVisible(model.rollbackSuspected()); });
    body->addSection(rollback);
    body->addSection(new WarningPanels(context));
    body->addSection(inCard(new BackupControls(context), "backupControlsCard"));
    body->addSection(inCard(new ProtectionScoreSection(model), "protectionScoreCard"));
    return body;
}

}  // namespace tandrel::views
