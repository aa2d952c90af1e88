/*
 * Shows the model's schedule, backup window and login state in a form and writes each change
 * straight back to the model. Edits go from a control through its handler to a model setter;
 * refresh then copies the model's values into all the controls, and it also runs when the model
 * reports a change from elsewhere. Because refresh sets the same controls whose signals save, it
 * silences them while it works. Without that, displaying a value would count as the user choosing
 * it.
 */
#include "app/ui/settings/BackupsTab.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/LaunchAtLogin.hpp"
#include "app/ui/settings/SettingsForm.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/ProtectionView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

// Row number and hour are the same, 0 to 23: row 7 is hour 7. showHour and the handlers of both
// pickers rely on this, so a row added in front would shift every saved hour.
QComboBox* hourPicker(QWidget* parent) {
    auto* picker = new QComboBox(parent);
    for (int hour = 0; hour < 24; ++hour)
        picker->addItem(ProtectionView::hourLabel(hour), hour);
    return picker;
}

// A stored hour outside the day (hand-edited settings) matches no row.
void showHour(QComboBox* picker, std::int64_t hour) {
    // Silenced so that showing an hour, or clearing the selection to -1, is not saved as a new
    // choice.
    const QSignalBlocker quiet(picker);
    // The range is tested on the 64-bit value before narrowing. 23 selects row 23 and 24 selects
    // nothing, while a huge value such as 4294967303 cannot shrink to a valid 7.
    picker->setCurrentIndex(hour >= 0 && hour < 24 ? static_cast<int>(hour) : -1);
}

}  // namespace

BackupsTab::BackupsTab(model::ProtectionModel& model, SetLaunchAtLogin setLaunchAtLogin,
                       QWidget* parent)
    : QWidget(parent), model_(model), setLaunchAtLogin_(std::move(setLaunchAtLogin)) {
    // An empty function is replaced here once, so flipLaunchAtLogin can call it without a test.
    if (!setLaunchAtLogin_)
        setLaunchAtLogin_ = [](bool open) { return qtplatform::LaunchAtLogin::set(open); };
    setObjectName(QStringLiteral("backupsTab"));
    auto* section = new FormSection;
    section->setObjectName(QStringLiteral("schedule"));

    frequency_ = new QComboBox(section);
    frequency_->setObjectName(QStringLiteral("frequencyPicker"));
    // Rows follow allCases, and chooseFrequency turns a row back into a frequency by that
    // position. The stored number serves refresh, which looks the row up by value.
    for (const BackupFrequency frequency : BackupFrequency::allCases)
        frequency_->addItem(qt(frequency.sentence()), static_cast<int>(frequency.value));
    section->addRow(fixedText("Back up:"), frequency_);

    login_ = new QCheckBox(fixedText("Open at login"), section);
    login_->setObjectName(QStringLiteral("openAtLoginSwitch"));
    loginRow_ = section->addRow(login_);
    window_ = new QCheckBox(fixedText("Only between set hours"), section);
    window_->setObjectName(QStringLiteral("onlyBetweenHoursSwitch"));
    windowRow_ = section->addRow(window_);
    from_ = hourPicker(section);
    from_->setObjectName(QStringLiteral("fromPicker"));
    fromRow_ = section->addRow(fixedText("From:"), from_);
    until_ = hourPicker(section);
    until_->setObjectName(QStringLiteral("untilPicker"));
    untilRow_ = section->addRow(fixedText("Until:"), until_);

    // On this desktop nothing asks for approval of a login item and there is no pane
    // to open for it, so the footer alone says where to allow it.
    footer_ = new Sentence({}, FontRole::callout, secondaryColour(), section);
    footer_->setObjectName(QStringLiteral("scheduleFooter"));
    section->footer()->addWidget(footer_);

    wrapper_ = new NeedsOpenBackup(model_, fixedText("Open a backup to choose when it runs."),
                                   groupedForm({section}), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapper_);

    connect(wrapper_, &NeedsOpenBackup::mainWindowRequested, this,
            &BackupsTab::mainWindowRequested);
    // Connected only after the pickers are filled: a combo box selects its first row when it gets
    // one and signals that, which would otherwise overwrite the saved frequency and hours.
    connect(frequency_, &QComboBox::currentIndexChanged, this, &BackupsTab::chooseFrequency);
    connect(login_, &QCheckBox::toggled, this, &BackupsTab::flipLaunchAtLogin);
    connect(window_, &QCheckBox::toggled, this,
            [this](bool on) { changeWindow([on](BackupWindow& window) { window.enabled = on; }); });
    connect(from_, &QComboBox::currentIndexChanged, this, [this](int hour) {
        changeWindow([hour](BackupWindow& window) { window.startHour = hour; });
    });
    connect(until_, &QComboBox::currentIndexChanged, this, [this](int hour) {
        changeWindow([hour](BackupWindow& window) { window.endHour = hour; });
    });
    using Model = model::ProtectionModel;
    for (auto signal : {&model::Timing::scheduleChanged, &model::Timing::windowChanged})
        connect(&model_.timing(), signal, this, &BackupsTab::refresh);
    for (auto signal : {&Model::launchAtLoginChanged, &Model::appLocationChanged})
        connect(&model_, signal, this, &BackupsTab::refresh);
    refresh();
}

// Decides whether the login switch can be used, not whether it is seen: refresh greys it out when
// this is false.
bool BackupsTab::canOfferLaunchAtLogin() const {
    return model_.appLocation() == AppLocation::installed &&
           model_.launchAtLogin().kind() != LaunchAtLoginState::Kind::unavailable;
}

void BackupsTab::chooseFrequency(int index) {
    // A combo box reports -1 when nothing is selected, and the upper bound keeps the lookup in
    // allCases within range.
    if (index < 0 || index >= static_cast<int>(BackupFrequency::allCases.size())) return;
    // Only the frequency changes; the record of attempts stays as it is.
    BackupSchedule schedule = model_.timing().schedule();
    schedule.frequency = BackupFrequency::allCases[static_cast<std::size_t>(index)];
    model_.timing().setSchedule(schedule);
}

void BackupsTab::flipLaunchAtLogin(bool open) {
    // Whatever comes back is the truth now, a failure included: the switch then reads
    // off and the footer carries the reason.
    model_.setLaunchAtLogin(setLaunchAtLogin_(open));
    // The click has already flipped the switch, so it is set again from the model even if the
    // model announces no change. If the result is not the enabled state, the tick goes away
    // without starting a second attempt.
    refresh();
}

// Edits a copy of the whole window and stores it back, so one control changes one field. With
// hours 22 to 6, picking 7 as the end saves 22 to 7 and leaves the enabled flag alone.
void BackupsTab::changeWindow(const std::function<void(BackupWindow&)>& change) {
    BackupWindow window = model_.timing().window();
    change(window);
    model_.timing().setWindow(window);
}

void BackupsTab::refresh() {
    const BackupFrequency frequency = model_.timing().schedule().frequency;
    {
        const QSignalBlocker quiet(frequency_);
        frequency_->setCurrentIndex(frequency_->findData(static_cast<int>(frequency.value)));
    }
    // Manual backups hide the login, window and hour rows, but their stored values are kept and
    // return with the next scheduled frequency.
    const bool scheduled = frequency != BackupFrequency::manual;
    const LaunchAtLoginState& login = model_.launchAtLogin();
    const BackupWindow& window = model_.timing().window();
    loginRow_->setVisible(scheduled);
    // This guard and the one for the window switch last to the end of the function. Unguarded,
    // setChecked could emit toggled and so rewrite the login item or save the window.
    const QSignalBlocker quietLogin(login_);
    login_->setChecked(login.kind() == LaunchAtLoginState::Kind::enabled);
    login_->setEnabled(canOfferLaunchAtLogin());
    windowRow_->setVisible(scheduled);
    const QSignalBlocker quietWindow(window_);
    window_->setChecked(window.enabled);
    // The hours need both conditions: a schedule, and the switch that limits it to set hours.
    fromRow_->setVisible(scheduled && window.enabled);
    untilRow_->setVisible(scheduled && window.enabled);
    showHour(from_, window.startHour);
    showHour(until_, window.endHour);

    // A sentence about where the app is located takes the footer over from the login claim. It is
    // shown in the attention colour, as is a login item waiting for approval; otherwise the footer
    // is secondary.
    const auto misplaced = model_.appLocation().sentence();
    footer_->setText(qt(misplaced ? *misplaced : login.scheduleClaim(scheduled)));
    footer_->setColour(misplaced || login.kind() == LaunchAtLoginState::Kind::waitingForApproval
                           ? attentionColour()
                           : secondaryColour());
}

}  // namespace tandrel::views
