/*
 * Builds the form that picks a backup's retention rule and that plans and removes old versions.
 * The widgets decide nothing themselves: an edit is queued to the model's maintenance object,
 * whose change signals lead back to refresh, and refresh redraws the form from the model. The
 * entries of the picker and shownChoices_ must stay in step, because a picked index is turned back
 * into a policy through that vector. Budgets are stored as whole bytes and only converted to
 * gigabytes for typing, stepping and showing. A single-shot timer redraws once more when a planned
 * removal becomes available.
 */
#include "app/ui/settings/OldVersionsTab.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/settings/SettingsForm.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tandrel::views {
namespace {

// A decimal gigabyte, not 2^30 bytes. Storing, stepping and showing all use it, so 10 typed is
// stored as 10,000,000,000 and reads back as 10.
constexpr double bytesPerGigabyte = 1'000'000'000;

// The button shows an arrow and no text, so the accessible name is what a screen reader has to go
// by.
QToolButton* stepButton(Qt::ArrowType arrow, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    button->setFixedSize(18, 12);
    return button;
}

}  // namespace

std::optional<std::int64_t> OldVersionsTab::budgetBytes(double gigabytes) {
    // Must come before the clamp: a NaN compares false with both bounds, would pass through
    // std::clamp unchanged, and has no defined conversion to an integer. Infinity is refused here
    // too rather than becoming the largest budget.
    if (!std::isfinite(gigabytes)) return std::nullopt;
    const double clamped = std::clamp(gigabytes, smallestBudget, largestBudget);
    // The cast drops any fraction of a byte. 0.2 is first raised to 1 and gives 1,000,000,000; 2.5
    // gives 2,500,000,000; the upper bound gives 10^14, far within 64 bits.
    return static_cast<std::int64_t>(clamped * bytesPerGigabyte);
}

OldVersionsTab::OldVersionsTab(model::ProtectionModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("oldVersionsTab"));
    auto* section = new FormSection;
    section->setObjectName(QStringLiteral("retention"));

    keep_ = new QComboBox(section);
    keep_->setObjectName(QStringLiteral("keepPicker"));
    // The entries are added later, by refresh, and can change while the tab is open, so the width
    // has to follow them.
    keep_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    section->addRow(fixedText("Keep:"), keep_);

    auto* sizeContent = new QWidget(section);
    auto* sizeLine = new QHBoxLayout(sizeContent);
    sizeLine->setContentsMargins(0, 0, 0, 0);
    sizeLine->setSpacing(6);
    size_ = new QLineEdit(sizeContent);
    size_->setObjectName(QStringLiteral("sizeField"));
    size_->setAccessibleName(fixedText("Size"));
    size_->setAlignment(Qt::AlignRight);
    size_->setFixedWidth(72);
    sizeLine->addWidget(size_);
    sizeLine->addWidget(new QLabel(fixedText("GB"), sizeContent));
    auto* stepper = new QWidget(sizeContent);
    stepper->setObjectName(QStringLiteral("sizeStepper"));
    stepper->setAccessibleName(fixedText("Size"));
    auto* arrows = new QVBoxLayout(stepper);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    more_ = stepButton(Qt::UpArrow, fixedText("Increase"), stepper);
    more_->setObjectName(QStringLiteral("sizeUp"));
    less_ = stepButton(Qt::DownArrow, fixedText("Decrease"), stepper);
    less_->setObjectName(QStringLiteral("sizeDown"));
    arrows->addWidget(more_);
    arrows->addWidget(less_);
    sizeLine->addWidget(stepper, 0, Qt::AlignVCenter);
    // The returned row holds the label as well as the field, so refresh can hide "Up to:" together
    // with its control.
    sizeRow_ = section->addRow(fixedText("Up to:"), sizeContent);

    QVBoxLayout* footer = section->footer();
    // Each call appends to the footer, so the order of the calls is the order on screen. The
    // buttons are added between two groups of calls and land between those sentences.
    const auto line = [&](const char* name) {
        auto* sentence = new Sentence({}, FontRole::callout, {}, section);
        sentence->setObjectName(QString::fromLatin1(name));
        footer->addWidget(sentence);
        return sentence;
    };
    versions_ = line("versionsHeld");
    footprint_ = line("footprintSentence");
    budget_ = line("budgetSentence");
    line("nothingRemovedOnItsOwn")
        ->setText(fixedText(
            "Nothing is removed on its own. Seeing what could go deletes nothing, and Tandrel "
            "waits a week before anything is actually removed, so changing your mind costs "
            "nothing."));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    plan_ = new QPushButton(fixedText("See What Could Go"), section);
    plan_->setObjectName(QStringLiteral("planPruneButton"));
    // Inside a dialog a push button is auto-default, and Return typed in the size field could
    // press it.
    plan_->setAutoDefault(false);
    remove_ = new QPushButton(fixedText("Remove Them"), section);
    remove_->setObjectName(QStringLiteral("carryOutPruneButton"));
    remove_->setAutoDefault(false);
    buttons->addWidget(plan_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    footer->addLayout(buttons);
    summary_ = line("pruneSummary");
    summary_->setColour(secondaryColour());
    waiting_ = line("pruneWaitReason");
    waiting_->setColour(secondaryColour());

    // The section was made without a parent. The form's layout adopts it here and the wrapper's
    // stack adopts the form, so this tab ends up owning the whole tree.
    wrapper_ = new NeedsOpenBackup(
        model_, fixedText("Open a backup to choose how many old versions it keeps."),
        groupedForm({section}), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapper_);

    // Each redraw works out the remaining time afresh and starts the timer again if needed, so it
    // must not repeat on its own.
    ready_.setSingleShot(true);
    connect(&ready_, &QTimer::timeout, this, &OldVersionsTab::refresh);
    connect(wrapper_, &NeedsOpenBackup::mainWindowRequested, this,
            &OldVersionsTab::mainWindowRequested);
    // The index is -1 when the rule matches no entry, hence the range check. Changes made by
    // refresh do not arrive here, because it blocks the picker's signals.
    connect(keep_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(shownChoices_.size()))
            choose(shownChoices_[static_cast<std::size_t>(index)].policy);
    });
    // Sent on Return or when the field loses focus, so a half-typed number does not become the
    // rule.
    connect(size_, &QLineEdit::editingFinished, this, &OldVersionsTab::typedBudget);
    // Steps from the stored budget, not from the text, so an unfinished edit is replaced. From 5
    // GB, a step down gives -5 and is clamped to 1; a step up from there gives 11.
    const auto step = [this](double by) {
        const auto* rule = model_.maintenance().retention().as<RetentionPolicy::Size>();
        if (!rule) return;
        const double now = static_cast<double>(rule->bytes) / bytesPerGigabyte;
        setBudget(std::clamp(now + by, smallestBudget, largestBudget));
    };
    connect(more_, &QToolButton::clicked, this, [step] { step(budgetStep); });
    connect(less_, &QToolButton::clicked, this, [step] { step(-budgetStep); });
    // Each action runs after the click returns, as work of its own; the model says how
    // it went through its summary.
    connect(plan_, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            &model_, [this] { model_.maintenance().planPrune(); }, Qt::QueuedConnection);
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            &model_, [this] { model_.maintenance().carryOutPrune(); }, Qt::QueuedConnection);
    });
    using Model = model::ProtectionModel;
    // The tick also catches the end of a plan's week after the machine slept through
    // the timer.
    for (auto signal : {&Model::footprintChanged, &Model::summaryChanged, &Model::tickChanged})
        connect(&model_, signal, this, &OldVersionsTab::refresh);
    using Maintenance = model::Maintenance;
    for (auto signal : {&Maintenance::retentionChanged, &Maintenance::pruneSummaryChanged,
                        &Maintenance::pruneAvailableFromChanged})
        connect(&model_.maintenance(), signal, this, &OldVersionsTab::refresh);
    // The picker is still empty and the optional lines are not yet hidden; the first redraw does
    // both.
    refresh();
}

// Queued, so the handler of the picker or field returns before the model changes and its signals
// reach refresh. The policy is captured by copy because the argument may refer into shownChoices_,
// which a redraw can replace before the call runs.
void OldVersionsTab::choose(const RetentionPolicy& policy) {
    QMetaObject::invokeMethod(
        &model_, [this, policy] { model_.maintenance().chooseRetention(policy); },
        Qt::QueuedConnection);
}

// Typing and stepping both end here. The field is written from the stored bytes, not from the
// argument, so 0.5 typed turns into 1 at once.
void OldVersionsTab::setBudget(double gigabytes) {
    const auto bytes = budgetBytes(gigabytes);
    if (!bytes) return;
    choose(RetentionPolicy::size(*bytes));
    // A clamped value that stores what is already stored changes nothing in the model,
    // so the field is set right here.
    size_->setText(shownBudget(*bytes));
}

void OldVersionsTab::typedBudget() {
    bool number = false;
    // Read with the same default locale that shownBudget writes with, so what the field shows,
    // such as 2,5 where the comma is the decimal sign, can be read back.
    const double typed = QLocale().toDouble(size_->text().trimmed(), &number);
    const auto* rule = model_.maintenance().retention().as<RetentionPolicy::Size>();
    if (number) return setBudget(typed);
    // Not a number: the stored rule stays, and so does what the field shows.
    if (rule) size_->setText(shownBudget(rule->bytes));
}

// Rounds to whole tenths first, so the test for a whole number is exact. 2,500,000,000 bytes are
// 25 tenths and show as 2.5; 1,960,000,000 round to 20 tenths and show as 2, without a decimal.
QString OldVersionsTab::shownBudget(std::int64_t bytes) {
    const double tenths = std::round(static_cast<double>(bytes) / bytesPerGigabyte * 10);
    const QLocale locale;
    if (std::fmod(tenths, 10) == 0) return locale.toString(static_cast<qlonglong>(tenths / 10));
    return locale.toString(tenths / 10, 'f', 1);
}

// A negative size is raised to 0 before the cast, since -1 as an unsigned number would read as an
// enormous budget.
QString OldVersionsTab::budgetSentence(std::int64_t bytes) {
    return qt(localized(
        "Tandrel keeps the newest versions that fit in %@ and plans the oldest to go. The latest "
        "backup always stays, even when it is larger on its own, and so does anything held for "
        "safety.",
        {Phrasing::bytes(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)))}));
}

std::optional<QString> OldVersionsTab::versionsHeld() const {
    const auto& snapshots = model_.summary().snapshots;
    // Returning nothing makes refresh hide the line. It also keeps an empty list away from the
    // search below, whose result is dereferenced.
    if (snapshots.empty()) return std::nullopt;
    if (snapshots.size() == 1) return fixedText("This backup holds one version.");
    // Listed in the order they were made: a version another computer made, or one made
    // under a clock that ran ahead, can be dated before the first one listed.
    const auto oldest = std::min_element(
        snapshots.begin(), snapshots.end(),
        [](const auto& one, const auto& other) { return one.createdAt < other.createdAt; });
    // Versions dated 3 May, 1 May and 9 May, in that order, give a count of three and "back to" 1
    // May.
    return qt(localized("This backup holds %@, back to %@.",
                        {Phrasing::count(snapshots.size(), "version"),
                         DateFormats::longDay(oldest->createdAt).toStdString()}));
}

// Reads everything from the model on each call, so it can run at any time and in answer to any
// signal without knowing what changed.
void OldVersionsTab::refresh() {
    const RetentionPolicy& retention = model_.maintenance().retention();
    auto choices = model_.maintenance().retentionChoices();
    {
        // Without this, filling the picker would count as a choice: the first item added to an
        // empty combo box becomes current, and choose would send a policy nobody picked.
        const QSignalBlocker quiet(keep_);
        // Rebuilt only when the offer changed, so a redraw never closes an open list.
        if (choices != shownChoices_) {
            keep_->clear();
            for (const auto& choice : choices)
                keep_->addItem(qt(choice.label));
            // Replaced together with the entries, so that index n in the picker stays index n
            // here. The move comes after the loop because it empties the local list.
            shownChoices_ = std::move(choices);
        }
        const auto current =
            std::find_if(shownChoices_.begin(), shownChoices_.end(),
                         [&](const auto& choice) { return choice.policy == retention; });
        // A rule not offered here (set elsewhere) shows no choice.
        keep_->setCurrentIndex(current == shownChoices_.end()
                                   ? -1
                                   : static_cast<int>(current - shownChoices_.begin()));
    }
    const auto* size = retention.as<RetentionPolicy::Size>();
    sizeRow_->setVisible(size != nullptr);
    // A redraw can come at any moment, for example from a tick, and must not overwrite what is
    // being typed.
    if (size && !size_->hasFocus()) size_->setText(shownBudget(size->bytes));
    if (size) {
        const double gigabytes = static_cast<double>(size->bytes) / bytesPerGigabyte;
        // An arrow goes dark only at its bound. At 99,995 GB the upper one still works, and the
        // step is clamped to 100,000.
        more_->setEnabled(gigabytes < largestBudget);
        less_->setEnabled(gigabytes > smallestBudget);
    }

    // A hidden sentence keeps its old text; it is set again whenever there is something to show.
    const auto show = [](Sentence* sentence, const std::optional<QString>& text) {
        sentence->setVisible(text.has_value());
        if (text) sentence->setText(*text);
    };
    show(versions_, versionsHeld());
    const auto& footprint = model_.footprint();
    // Two things can be absent, the footprint itself or a sentence for it, and either one hides
    // the line.
    const auto footprintSentence = footprint ? footprint->sentence() : std::nullopt;
    show(footprint_, footprintSentence ? std::optional(qt(*footprintSentence)) : std::nullopt);
    show(budget_, size ? std::optional(budgetSentence(size->bytes)) : std::nullopt);
    const auto& summary = model_.maintenance().pruneSummary();
    show(summary_, summary ? std::optional(qt(*summary)) : std::nullopt);
    const auto waiting = model_.maintenance().pruneWaitReason();
    show(waiting_, waiting ? std::optional(qt(*waiting)) : std::nullopt);

    const auto& availableFrom = model_.maintenance().pruneAvailableFrom();
    const Date now = model_.environment().clock.now();
    remove_->setVisible(availableFrom.has_value());
    // Strictly later: at the very moment the plan becomes available the button is already enabled.
    // Without a plan this is false, but the button is hidden then.
    const bool waitingStill = availableFrom && *availableFrom > now;
    remove_->setEnabled(!waitingStill);
    // Stopped on every redraw, because the plan the timer was set for may have been replaced or
    // dropped.
    ready_.stop();
    if (waitingStill) {
        const double seconds =
            availableFrom->timeIntervalSinceReferenceDate - now.timeIntervalSinceReferenceDate;
        // Rounded up plus one millisecond, so the timer does not aim short of the date: 0.0004 s
        // becomes 2 ms. A week is 604,800,001 ms and fits an int; a wait beyond about 24.8 days is
        // capped, and the redraw at the timeout starts the timer for the rest.
        ready_.start(static_cast<int>(std::min(std::ceil(seconds * 1000) + 1, double(INT_MAX))));
    }
}

}  // namespace tandrel::views
