#include "app/ui/settings/PrivacyTab.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/status/Updater.hpp"
#include "app/ui/settings/SettingsForm.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tandrel::views {

PrivacyTab::PrivacyTab(model::ProtectionModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("privacyTab"));
    // The package manager installs every update here and Tandrel checks for none, so
    // there is no switch for checks: the section says where updates come from, the one
    // place the window says it.
    auto* updates = new FormSection;
    updates->setObjectName(QStringLiteral("updateChecks"));
    auto* updatesSentence = new Sentence(qt(model::Updater::packageManagerSentence()),
                                         FontRole::body, QColor(), updates);
    updatesSentence->setObjectName(QStringLiteral("updatesSentence"));
    updates->addRow(updatesSentence);

    auto* lock = new FormSection;
    lock->setObjectName(QStringLiteral("appLock"));
    lock_ = new QCheckBox(fixedText("Lock the window when Tandrel is not in front"), lock);
    lock_->setObjectName(QStringLiteral("appLockSwitch"));
    lock->addRow(lock_);
    lockFooter_ = new Sentence({}, FontRole::callout, secondaryColour(), lock);
    lockFooter_->setObjectName(QStringLiteral("appLockFooter"));
    lock->footer()->addWidget(lockFooter_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(groupedForm({updates, lock}, this));

    connect(lock_, &QCheckBox::toggled, this, &PrivacyTab::flipLock);
    connect(&model_.appLock(), &model::AppLock::enabledChanged, this, &PrivacyTab::refresh);
    connect(&model_.appLock(), &model::AppLock::availabilityChanged, this, &PrivacyTab::refresh);
    connect(&model_, &model::ProtectionModel::appLockProblemChanged, this, &PrivacyTab::refresh);
    refresh();
}

void PrivacyTab::flipLock(bool on) {
    model::AppLock& lock = model_.appLock();
    if (on) {
        // Either the machine cannot lock at all, or its owner did not confirm; once the
        // owner does, an earlier refusal no longer holds.
        model_.setAppLockProblem(lock.turnOn()
                                     ? std::nullopt
                                     : std::optional<std::string>(lock.availability().value_or(
                                           localized(model::AppLock::notConfirmedSentence))));
    } else if (lock.turnOff()) {
        model_.setAppLockProblem(std::nullopt);
    }
    refresh();
}

void PrivacyTab::refresh() {
    model::AppLock& lock = model_.appLock();
    const auto refusal = lock.availability();
    const QSignalBlocker quietLock(lock_);
    lock_->setChecked(lock.enabled());
    // A lock that is on can always be switched off, even where it could not be turned
    // on now: nobody is kept with a switch they cannot move.
    lock_->setEnabled(!refusal || lock.enabled());
    const auto& problem = model_.appLockProblem();
    lockFooter_->setText(
        problem   ? qt(*problem)
        : refusal ? qt(*refusal)
                  : fixedText("Your backups are always encrypted, whether App Lock is on or off."));
}

}  // namespace tandrel::views
