/*
 * Shows the form for creating a backup: folders to tick, a place for the backup and an optional
 * passphrase. Edits go to the model or to the window state, and their change signals lead to
 * refresh, which writes ticks, texts and visibility back into the widgets. A change in the phone
 * backups rebuilds the tick boxes first and then redraws. One check, blocker, decides whether
 * creation may start; it feeds the button and the line under it, and create asks it again before
 * acting.
 */
#include "app/ui/setup/CreateForm.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/LocationAddress.hpp"
#include "app/ui/setup/BackupFolderRow.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DisclosureButton.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Panels.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/OtherBackupTools.hpp"
#include "crypto/Passphrase.hpp"
#include "platform/text/Graphemes.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tandrel::views {

// Gives only the first reason that applies, in the order of the form from top to bottom, so one
// thing is asked for at a time. No value means creation may go ahead.
std::optional<std::string> CreateForm::blocker(const std::set<std::string>& ticked,
                                               const std::string& location,
                                               const std::string& passphrase) {
    if (ticked.empty()) return localized("Tick a folder to protect.");
    if (location.empty()) return localized("Choose where the backup goes.");
    // An address is recognised as a location but refused for creating a backup, with a sentence of
    // its own.
    if (model::LocationAddress::isAddress(location)) return model::LocationAddress::createRefusal();
    // An empty passphrase is allowed; only one that has been started must be long enough. The
    // count is in graphemes, not bytes, so twelve accented letters count as 12 even where UTF-8
    // needs 24 bytes for them.
    if (!passphrase.empty() &&
        text::graphemeCount(passphrase) < static_cast<std::size_t>(Passphrase::minimumLength))
        return localized("Make the passphrase 12 characters or more, or leave it empty.");
    return std::nullopt;
}

// Most widgets start without a parent and are adopted as their layouts join the form's column.
// moreList_ is installed on more_, so more_ has to be declared before it in the class, because
// members are initialised in the order of declaration.
CreateForm::CreateForm(model::ProtectionModel& model, WindowState& state,
                       qtplatform::FileDialogs dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      dialogs_(std::move(dialogs)),
      explanation_(new Sentence({}, FontRole::callout, secondaryColour())),
      everyday_(new QGridLayout),
      moreToggle_(new DisclosureButton),
      more_(new QWidget),
      moreList_(new QVBoxLayout(more_)),
      phoneAccess_(new Sentence({}, FontRole::callout, secondaryColour())),
      location_(new QLineEdit),
      otherBackupsWarning_(warningLine({})),
      sameDiskWarning_(
          warningLine(fixedText("This is on the same disk as the folder you are protecting, so "
                                "one failure would take both."))),
      passphrase_(new QLineEdit),
      reveal_(revealButton()),
      createButton_(new QPushButton(fixedText("Create Backup"))),
      blockerLine_(new Sentence({}, FontRole::callout, secondaryColour())) {
    setObjectName(QStringLiteral("createForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    // What to protect.
    auto* what = new QVBoxLayout;
    what->setSpacing(8);
    explanation_->setObjectName(QStringLiteral("suggestionsExplanation"));
    what->addWidget(explanation_);
    everyday_->setHorizontalSpacing(12);
    everyday_->setVerticalSpacing(8);
    what->addLayout(everyday_);
    moreToggle_->setObjectName(QStringLiteral("moreSuggestionsToggle"));
    // Only records the wish in the window state; the list itself is shown or hidden when the
    // state's change signal reaches refresh.
    connect(moreToggle_, &DisclosureButton::expandedChanged, this,
            [this](bool open) { state_.set(&WindowState::showingMoreSuggestions, open); });
    what->addWidget(moreToggle_);
    more_->setObjectName(QStringLiteral("moreSuggestions"));
    moreList_->setContentsMargins(0, 8, 0, 0);
    moreList_->setSpacing(10);
    what->addWidget(more_);
    // Outside the folded list: the phone backups it cannot read are worth saying at once.
    phoneAccess_->setObjectName(QStringLiteral("fullDiskAccessSentence"));
    what->addWidget(phoneAccess_);
    column->addWidget(field(fixedText("What to protect"), what, this));

    // Where the backup goes.
    auto* where = new QVBoxLayout;
    where->setSpacing(6);
    where->addLayout(backupFolderRow(model_, dialogs_, location_,
                                     fixedText("An external drive, a NAS, or a cloud folder"),
                                     "locationField", "chooseLocationButton", this));
    otherBackupsWarning_->setObjectName(QStringLiteral("otherBackupsWarning"));
    where->addWidget(otherBackupsWarning_);
    sameDiskWarning_->setObjectName(QStringLiteral("sameDiskWarning"));
    where->addWidget(sameDiskWarning_);
    column->addWidget(field(fixedText("Where the backup goes"), where, this));

    // A passphrase.
    auto* secret = new QVBoxLayout;
    secret->setSpacing(6);
    auto* secretRow = new QHBoxLayout;
    secretRow->setSpacing(6);
    passphrase_->setObjectName(QStringLiteral("passphraseField"));
    passphrase_->setPlaceholderText(fixedText("12 characters or more"));
    // Sent for typing only, so the text refresh writes into the field does not come back as an
    // edit.
    connect(passphrase_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setChosenPassphrase(text.toStdString()); });
    secretRow->addWidget(passphrase_, 1);
    reveal_->setObjectName(QStringLiteral("revealPassphraseButton"));
    // Flips the stored state rather than the field, and refresh then sets the echo mode and the
    // button to match it.
    connect(reveal_, &QToolButton::clicked, this, [this] {
        state_.set(&WindowState::revealingChosenPassphrase, !state_.revealingChosenPassphrase);
    });
    secretRow->addWidget(reveal_);
    secret->addLayout(secretRow);
    secret->addWidget(new Sentence(
        fixedText("Leave it empty if you like. The recovery key shown next always opens the "
                  "backup. A passphrase lets you open it on another computer by typing it, and "
                  "Tandrel never sees it or can reset it."),
        FontRole::callout, secondaryColour()));
    column->addWidget(field(fixedText("A passphrase (optional)"), secret, this));

    // Buttons and the reason the main one waits.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* already = new QPushButton(fixedText("I Already Have a Backup"));
    already->setObjectName(QStringLiteral("alreadyHaveButton"));
    already->setAutoDefault(false);
    connect(already, &QPushButton::clicked, this,
            [this] { state_.set(&WindowState::showingOpen, true); });
    buttons->addWidget(already);
    buttons->addStretch(1);
    createButton_->setObjectName(QStringLiteral("createBackupButton"));
    createButton_->setDefault(true);
    prominent(createButton_);
    connect(createButton_, &QPushButton::clicked, this, &CreateForm::create);
    buttons->addWidget(createButton_);
    column->addLayout(buttons);
    blockerLine_->setObjectName(QStringLiteral("createBlocker"));
    blockerLine_->setAlignment(Qt::AlignRight);
    column->addWidget(blockerLine_);
    // Return presses "Create Backup" only while it may be pressed.
    for (QLineEdit* edit : {location_, passphrase_})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // Return reaches the form by this path without going through the button, so the
            // button's enabled state has to be checked by hand.
            if (createButton_->isEnabled() && isVisible()) create();
        });

    // Runs before the signals are connected and ends in refresh, so the form is filled once before
    // it starts to follow the model.
    buildSuggestions();
    for (auto signal :
         {&model::ProtectionModel::suggestedChanged, &model::ProtectionModel::repositoryPathChanged,
          &model::ProtectionModel::chosenPassphraseChanged})
        connect(&model_, signal, this, &CreateForm::refresh);
    // This change can alter the boxes themselves, so it rebuilds them, while the signals above
    // only redraw those that exist.
    connect(&model_, &model::ProtectionModel::phoneBackupsChanged, this,
            &CreateForm::buildSuggestions);
    connect(&state_, &WindowState::changed, this, &CreateForm::refresh);
}

void CreateForm::buildSuggestions() {
    // The boxes must go before the entries below. A box in the folded list is a child of its
    // entry, and deleting the entry first would destroy the box and leave its pointer here to be
    // deleted a second time. A deleted widget also leaves its layout, which is how the everyday
    // grid is emptied.
    for (auto& [id, box] : ticks_)
        delete box;
    ticks_.clear();
    // takeAt hands over the layout item but does not delete its widget, so both are deleted. The
    // explanation inside an entry goes with it as its child.
    while (QLayoutItem* item = moreList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    explanation_->setText(qt(FirstRunSuggestions::explanation()));
    int everydayCount = 0;
    for (const auto& suggestion : model_.availableSuggestions()) {
        auto* box = new QCheckBox(qt(suggestion.name));
        box->setObjectName(QStringLiteral("suggestion:") + qt(suggestion.relativePath()));
        // The handler ignores the new tick and toggles the model's own record, so it must run for
        // clicks only. That is why refresh blocks a box's signals while setting it. The suggestion
        // is captured by copy, as the loop variable is gone by the time of a click.
        connect(box, &QCheckBox::toggled, this,
                [this, suggestion](bool) { model_.toggleSuggestion(suggestion); });
        // Keyed by the relative path, the same key the model's set of ticked suggestions is
        // searched with in refresh.
        ticks_.emplace_back(suggestion.relativePath(), box);
        if (suggestion.isEveryday()) {
            // Fills rows of three from the left: the fifth everyday box has count 4 and goes to
            // row 1, column 1, both counted from 0.
            everyday_->addWidget(box, everydayCount / 3, everydayCount % 3);
            ++everydayCount;
            continue;
        }
        auto* entry = new QWidget;
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        box->setParent(entry);
        lines->addWidget(box);
        auto* why = new Sentence(qt(suggestion.why), FontRole::callout, secondaryColour());
        // Indented so that the reason sits under the name of the box rather than under its tick.
        why->setContentsMargins(20, 0, 0, 0);
        lines->addWidget(why);
        moreList_->addWidget(entry);
    }
    // Equal stretch shares the width evenly among the three columns, however long the names are.
    for (int column = 0; column < 3; ++column)
        everyday_->setColumnStretch(column, 1);
    const bool unreadable =
        model_.phoneBackups().kind() == PhoneBackups::State::Kind::needsFullDiskAccess;
    phoneAccess_->setText(unreadable ? qt(model_.phoneBackups().sentence()) : QString());
    phoneAccess_->setVisible(unreadable);
    // The new boxes are all unticked; this brings in the ticks from the model.
    refresh();
}

// Copies the state of the model and the window into the widgets and changes neither. It runs after
// each keystroke that changes the model, so it has to leave a field being edited undisturbed.
void CreateForm::refresh() {
    const auto& ticked = model_.suggested();
    long long otherCount = 0;
    long long otherOn = 0;
    for (const auto& suggestion : model_.availableSuggestions()) {
        // Everyday suggestions have their own grid and stay out of the count, which describes the
        // folded list only: with five others offered and two ticked it reads "2 of 5 on".
        if (suggestion.isEveryday()) continue;
        ++otherCount;
        if (ticked.contains(suggestion.relativePath())) ++otherOn;
    }
    for (auto& [id, box] : ticks_) {
        // Unblocked, setChecked would emit toggled, and the handler would flip in the model the
        // very suggestion being shown.
        const QSignalBlocker quiet(box);
        box->setChecked(ticked.contains(id));
    }
    moreToggle_->setText(
        qt(localized("Mail, keys, apps and settings: %lld of %lld on", {otherOn, otherCount})));
    {
        // Showing the stored state must not be reported back as a click on the toggle.
        const QSignalBlocker quiet(moreToggle_);
        moreToggle_->setExpanded(state_.showingMoreSuggestions);
    }
    more_->setVisible(state_.showingMoreSuggestions);

    const QString path = qt(model_.repositoryPath());
    // setText moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of a path would throw the cursor out after each character.
    if (location_->text() != path) location_->setText(path);
    if (state_.chosenHoldsBackupsOf) {
        // The warning line is a composite widget, and its text lives in the Sentence inside it.
        // The text is renewed only when there is something to name; otherwise the whole line is
        // hidden.
        otherBackupsWarning_->findChild<Sentence*>()->setText(
            qt(OtherBackupTools::advice(*state_.chosenHoldsBackupsOf)));
    }
    otherBackupsWarning_->setVisible(state_.chosenHoldsBackupsOf.has_value());
    sameDiskWarning_->setVisible(state_.sameDiskAsSource);

    const QString secret = qt(model_.chosenPassphrase());
    // Skipped on equal text for the same reason as the path: the cursor must stay where the user
    // is typing.
    if (passphrase_->text() != secret) passphrase_->setText(secret);
    passphrase_->setEchoMode(state_.revealingChosenPassphrase ? QLineEdit::Normal
                                                              : QLineEdit::Password);
    showRevealed(reveal_, state_.revealingChosenPassphrase);

    const auto reason = blocker(tickedHere(), model_.repositoryPath(), model_.chosenPassphrase());
    createButton_->setEnabled(!reason);
    blockerLine_->setText(reason ? qt(*reason) : QString());
    blockerLine_->setVisible(reason.has_value());
}

// The model's set may hold suggestions that are not offered at present. With Documents and Mail
// ticked but only Documents and Pictures offered, the result is Documents alone, so a tick nobody
// can see does not satisfy blocker.
std::set<std::string> CreateForm::tickedHere() const {
    std::set<std::string> here;
    const auto& ticked = model_.suggested();
    for (const auto& suggestion : model_.availableSuggestions())
        if (ticked.contains(suggestion.relativePath())) here.insert(suggestion.relativePath());
    return here;
}

void CreateForm::create() {
    // Checked again because Return also leads here, and so that the decision rests on the model's
    // values at this moment rather than on the last redraw.
    if (blocker(tickedHere(), model_.repositoryPath(), model_.chosenPassphrase())) return;
    model_.applySuggestions();
    // Read only after applySuggestions, so that the list includes whatever that call changed in
    // it.
    const auto& chosen = model_.sources().sources;
    // A copy of the path, so it stays valid whatever createBackup does to the list of sources.
    // With no sources it is an empty string, since front() must not be called on an empty list.
    const std::string first = chosen.empty() ? std::string() : chosen.front().path;
    model_.createBackup(model_.repositoryPath(), first);
}

}  // namespace tandrel::views
