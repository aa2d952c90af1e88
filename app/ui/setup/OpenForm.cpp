/*
 * Lets the user name an existing backup and give its secret, then opens it. The model holds the
 * target, the path and the secret, and the window state holds what is shown; the widgets only
 * mirror them. Edits and clicks write to the model or state, whose signals lead back to refresh(),
 * which redraws the whole form. openIt() is the single way forward, from the button or from
 * Return, and it either opens the backup or hands a typed server address to the remote sheet.
 */
#include "app/ui/setup/OpenForm.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/setup/BackupFolderRow.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Panels.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {
// A push button dressed as a link: its text takes the palette's link colour, and it stays out of
// the competition for Return.
QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    QPalette link = button->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    button->setPalette(link);
    // Without border and padding the text starts exactly at the left edge, in line with the fields
    // above it.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0px; "
                       "text-align: left; }"));
    return button;
}
}  // namespace

// Many widgets are made here without a parent and get one when the layout they sit in is installed
// on a widget. One that is never added to a layout would stay parentless and, once shown, be a
// window of its own.
OpenForm::OpenForm(model::ProtectionModel& model, WindowState& state,
                   qtplatform::FileDialogs dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      dialogs_(std::move(dialogs)),
      remoteRow_(new QWidget),
      remoteSummary_(new QLabel),
      folderRows_(new QWidget),
      folder_(new QLineEdit),
      keyWanted_(new Sentence({}, FontRole::callout)),
      key_(new QLineEdit),
      keyHint_(new Sentence({}, FontRole::callout, secondaryColour())),
      reveal_(revealButton()),
      openButton_(new QPushButton(fixedText("Open Backup"))),
      cancel_(new QPushButton(fixedText("Cancel"))) {
    setObjectName(QStringLiteral("openForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* location = new QVBoxLayout;
    location->setSpacing(6);
    remoteRow_->setObjectName(QStringLiteral("remoteTargetRow"));
    auto* remote = new QHBoxLayout(remoteRow_);
    remote->setContentsMargins(0, 0, 0, 0);
    remote->setSpacing(8);
    remote->addWidget(symbolLabel("externaldrive.badge.icloud", 16, secondaryColour()));
    remoteSummary_->setObjectName(QStringLiteral("remoteTargetSummary"));
    remoteSummary_->setTextFormat(Qt::PlainText);
    remote->addWidget(remoteSummary_, 1);
    auto* useFolder = new QPushButton(fixedText("Use a Folder Instead"));
    useFolder->setObjectName(QStringLiteral("useFolderButton"));
    useFolder->setAutoDefault(false);
    // Only the target changes here. Swapping the remote row for the folder rows is left to
    // refresh(), which listens for openTargetChanged.
    connect(useFolder, &QPushButton::clicked, this,
            [this] { model_.setOpenTarget(model::OpenTarget::folder()); });
    remote->addWidget(useFolder);
    location->addWidget(remoteRow_);

    auto* folderColumn = new QVBoxLayout(folderRows_);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(6);
    folderColumn->addLayout(backupFolderRow(model_, dialogs_, folder_, fixedText("Choose a folder"),
                                            "openFolderField", "chooseOpenFolderButton", this));
    auto* remoteLink = linkButton(fixedText("It's in a Bucket or on a Server..."), this);
    remoteLink->setObjectName(QStringLiteral("openRemoteButton"));
    // The address is emptied so that the remote sheet does not start with one handed over earlier
    // by openIt(). It is done before the flag is set, so whatever reacts to the flag already finds
    // the right address.
    connect(remoteLink, &QPushButton::clicked, this, [this] {
        state_.serverAddress.clear();
        state_.set(&WindowState::openingRemote, true);
    });
    folderColumn->addWidget(remoteLink, 0, Qt::AlignLeft);
    location->addWidget(folderRows_);
    column->addWidget(field(fixedText("Backup location"), location, this));

    auto* secret = new QVBoxLayout;
    secret->setSpacing(6);
    keyWanted_->setObjectName(QStringLiteral("keyWantedSentence"));
    secret->addWidget(keyWanted_);
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(6);
    key_->setObjectName(QStringLiteral("keyField"));
    // textEdited fires for the user's typing only, not for setText(), so refresh() can write the
    // field without the text coming back to the model as an edit.
    connect(key_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setRecoveryKey(text.toStdString()); });
    keyRow->addWidget(key_, 1);
    reveal_->setObjectName(QStringLiteral("revealKeyButton"));
    connect(reveal_, &QToolButton::clicked, this,
            [this] { state_.set(&WindowState::revealingSecret, !state_.revealingSecret); });
    keyRow->addWidget(reveal_);
    secret->addLayout(keyRow);
    keyHint_->setObjectName(QStringLiteral("keyHint"));
    secret->addWidget(keyHint_);
    column->addWidget(field(fixedText("Passphrase or recovery key"), secret, this));

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    openButton_->setObjectName(QStringLiteral("openBackupButton"));
    openButton_->setDefault(true);
    prominent(openButton_);
    connect(openButton_, &QPushButton::clicked, this, &OpenForm::openIt);
    // Asked for a remembered backup's key, the form leaves as a sheet does: back to the
    // list it was opened from, the backup and its kept key as they were.
    cancel_->setObjectName(QStringLiteral("cancelKeyButton"));
    cancel_->setAutoDefault(false);
    // Unlike "Make a new backup instead", which clears the wanted backup itself, this leaves the
    // key form through the model's own leaveKeyForm().
    connect(cancel_, &QPushButton::clicked, this, [this] {
        state_.set(&WindowState::showingOpen, false);
        model_.leaveKeyForm();
    });
    auto* choice = new QHBoxLayout;
    choice->setSpacing(8);
    choice->addWidget(cancel_);
    choice->addWidget(openButton_);
    choice->addStretch(1);
    buttons->addLayout(choice);
    auto* makeNew = linkButton(fixedText("Make a new backup instead"), this);
    makeNew->setObjectName(QStringLiteral("makeNewInsteadButton"));
    // The request for a remembered backup's key is dropped before the form goes, so it does not
    // linger in the model while a new backup is being made.
    connect(makeNew, &QPushButton::clicked, this, [this] {
        if (model_.keyWantedFor()) model_.setKeyWantedFor(std::nullopt);
        state_.set(&WindowState::showingOpen, false);
    });
    buttons->addWidget(makeNew, 0, Qt::AlignLeft);
    column->addLayout(buttons);
    // Return in either field opens the backup. The test reads the button's enabled state, so the
    // condition for opening is decided in one place, refresh(), and a form that is not visible
    // does nothing.
    for (QLineEdit* edit : {folder_, key_})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (openButton_->isEnabled() && isVisible()) openIt();
        });

    // The list deduces one element type, so a signal added here must have the same signature as
    // the others. Anything new that refresh() reads from the model needs its signal in this list,
    // or the form will show an old value.
    for (auto signal :
         {&model::ProtectionModel::openTargetChanged,
          &model::ProtectionModel::repositoryPathChanged,
          &model::ProtectionModel::recoveryKeyChanged, &model::ProtectionModel::keyWantedForChanged,
          &model::ProtectionModel::keyWantedHasPassphraseChanged,
          &model::ProtectionModel::keyWantedReasonChanged})
        connect(&model_, signal, this, &OpenForm::refresh);
    connect(&state_, &WindowState::changed, this, &OpenForm::refresh);
    // The texts, placeholders and visibility are set nowhere else, so the form needs this first
    // run before any signal arrives.
    refresh();
}

// Redraws everything from the model and the window state, whichever signal called it. It keeps
// nothing of its own between calls, so it may run any number of times and in any order of signals.
void OpenForm::refresh() {
    // A target that has a summary is shown as the remote row and one without as the folder rows,
    // so exactly one of the two is on view.
    const auto summary = model_.openTarget().summary();
    remoteRow_->setVisible(summary.has_value());
    folderRows_->setVisible(!summary);
    remoteSummary_->setText(summary ? qt(*summary) : QString());
    const QString path = qt(model_.repositoryPath());
    // Written only when different: setText() moves the cursor to the end and clears the undo
    // history, which would disturb someone typing in the middle of the path.
    if (folder_->text() != path) folder_->setText(path);
    const auto& wanted = model_.keyWantedFor();
    keyWanted_->setVisible(wanted.has_value());
    cancel_->setVisible(wanted.has_value());
    // Only what applies to that backup: a passphrase only where it was made with one.
    const auto& hasPassphrase = model_.keyWantedHasPassphrase();
    // The name is a folder's, often in lower case: it never starts the sentence.
    const char* sentence =
        !hasPassphrase ? "The backup “%@” opens with its recovery key, or with its passphrase if "
                         "it was made with one. Type it below."
        : *hasPassphrase
            ? "The backup “%@” opens with the passphrase it was made with. Type it below."
            : "The backup “%@” opens with its recovery key. Type it below.";
    // Where the keyring's own key was tried and failed, the form says so first.
    std::string asked = wanted ? localized(sentence, {*wanted}) : std::string();
    // The reason goes in front of the request, with one space between. If no backup's key is
    // wanted, `asked` stays empty and the reason is not shown.
    if (wanted && model_.keyWantedReason()) asked = *model_.keyWantedReason() + " " + asked;
    keyWanted_->setText(qt(asked));
    // A backup known to have no passphrase (never made with one, or removed since) is
    // asked for its recovery key alone.
    const bool recoveryKeyOnly = wanted && hasPassphrase && !*hasPassphrase;
    // Whether there is a passphrase has three answers: yes, no and not known. Only a definite no,
    // for a wanted backup, drops the passphrase from the wording; when it is not known, both ways
    // stay on offer.
    key_->setPlaceholderText(recoveryKeyOnly
                                 ? fixedText("Your recovery key, XXXXX-XXXXX-XXXXX-...")
                                 : fixedText("Your passphrase, or XXXXX-XXXXX-XXXXX-..."));
    keyHint_->setText(
        recoveryKeyOnly
            ? fixedText("The recovery key written down, or saved to a file, when this backup was "
                        "created. Tandrel does not store it and cannot recover it for you.")
            : fixedText("The passphrase you chose when this backup was created, or the recovery "
                        "key written down with it. Tandrel stores neither and cannot recover "
                        "either for you."));
    const QString secret = qt(model_.recoveryKey());
    // The same guard as for the folder. When the typed text has just reached the model the two are
    // equal, and the cursor stays where it is.
    if (key_->text() != secret) key_->setText(secret);
    key_->setEchoMode(state_.revealingSecret ? QLineEdit::Normal : QLineEdit::Password);
    showRevealed(reveal_, state_.revealingSecret);
    // A typed server address enables the button even when the model cannot open it, because
    // openIt() then leads to the remote sheet instead.
    openButton_->setEnabled(model_.canOpen() || typedServerAddress());
}

// Looks at the path only while the target is a folder. Once a remote target is chosen, whatever
// the path holds no longer counts as typed here.
bool OpenForm::typedServerAddress() const {
    return model_.openTarget().kind() == model::OpenTarget::Kind::folder &&
           qtplatform::FileDialogs::isWebAddress(qt(model_.repositoryPath()));
}

void OpenForm::openIt() {
    // A server's address typed where a folder goes: that server's sheet, with the address
    // in it, rather than a folder looked for under a name cut from it. Other addresses
    // are refused by the opening, with a sentence.
    if (typedServerAddress()) {
        // Copied before the flag is set, for the same reason as in the link's handler: the address
        // must be in place when the sheet is asked for.
        state_.serverAddress = model_.repositoryPath();
        state_.set(&WindowState::openingRemote, true);
        return;
    }
    // Asked again rather than taken from the button, which is also enabled for a server address
    // alone.
    if (model_.canOpen()) model_.open();
}

}  // namespace tandrel::views
