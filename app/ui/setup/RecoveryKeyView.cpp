/*
 * Shows the recovery key of a backup just made and offers ways to keep it: copying, saving to a
 * file, or leaving it in this computer's keyring. The view holds its own copy of the backup's
 * details, while the keyring choice and any refusal live in the model and come back through
 * refresh(). Continue first asks the model to keep the key and goes on only if that succeeds.
 * Saving is apart from this: saveKeyFile() writes the file and judges its place, and saveToFile()
 * shows the outcome.
 */
#include "app/ui/setup/RecoveryKeyView.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/SecretClipboard.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace tandrel::views {
namespace {

// Whether the folder of a saved key file lies inside the backup's own folder, or on the
// drive that holds it: either way whoever has the backup also has what opens it. A
// backup that is no folder here (a bucket, a server) has no such place.
std::optional<std::string> placeWarning(const std::string& file, const std::string& backup) {
    namespace fs = std::filesystem;
    // The overloads taking an error code do not throw for file system errors. A place that cannot
    // be worked out gives no warning, and the save itself is not affected.
    std::error_code error;
    // Symbolic links are resolved on both sides, so a folder reached through a link is compared by
    // where it really is. The weak form also accepts a path whose last parts do not exist.
    const fs::path folder = fs::weakly_canonical(fs::path(file).parent_path(), error);
    if (error) return std::nullopt;
    const fs::path root = fs::weakly_canonical(fs::path(backup), error);
    if (error || root.empty()) return std::nullopt;
    // With the backup at /mnt/b, a file in /mnt/b/keys gives "keys" and one in /mnt/b itself gives
    // ".", both inside; one in /mnt/c gives "../c", which is outside. The result is empty when no
    // relative path can be formed, for example between an absolute and a relative path, and that
    // must not count as inside.
    const fs::path inside = folder.lexically_relative(root);
    if (!inside.empty() && *inside.begin() != "..")
        return localized(
            "This file is inside the backup's own folder, so whoever has the "
            "backup also has the key that opens it. Save it somewhere else.");
    // Equal device numbers mean the same mounted file system. Both lookups must succeed before the
    // numbers are compared, so a backup address that names nothing on this computer gives no
    // warning. This comes second because a file inside the backup's folder would usually match
    // here too and get the milder sentence.
    struct stat here {};
    struct stat there {};
    if (SystemCalls::statusAt(AT_FDCWD, folder.c_str(), here, 0) &&
        SystemCalls::statusAt(AT_FDCWD, root.c_str(), there, 0) && here.st_dev == there.st_dev)
        return localized(
            "This file is on the same drive as the backup, so whoever has that "
            "drive also has the key that opens it. Keep a copy somewhere else too.");
    return std::nullopt;
}

}  // namespace

// Splits the key at its dashes and drops empty pieces, so doubled or trailing dashes make no blank
// cells. "AB--CD-" gives "AB" and "CD"; an empty key gives nothing.
std::vector<std::string> RecoveryKeyGrid::groups(const std::string& key) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // `start` may equal the size, after a trailing dash or for an empty key. The search then finds
    // no dash, the piece is empty and skipped, and the loop ends at the break.
    while (start <= key.size()) {
        const std::size_t dash = key.find('-', start);
        const std::size_t end = dash == std::string::npos ? key.size() : dash;
        if (end > start) pieces.push_back(key.substr(start, end - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return pieces;
}

// Lays the key out three groups to a row, each in its own cell, so that it can be read and copied
// by hand piece by piece. The numbers give the reading order, left to right and then down.
RecoveryKeyGrid::RecoveryKeyGrid(const std::string& key, bool numbered, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("recoveryKeyGrid"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(controlBackground(), separatorColour(), 8, this);
    outer->addWidget(panel);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // If the named font is not installed, the hint asks for another monospaced one, so the groups
    // still line up.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(points(17));
    mono.setWeight(QFont::Medium);
    const QColor cellFill = QGuiApplication::palette().color(QPalette::AlternateBase);
    const auto pieces = groups(key);
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        auto* cell = new RoundedPanel(cellFill, {}, 6, panel);
        // Names count from 1, like the numbers shown, while `index` counts from 0.
        cell->setObjectName(QStringLiteral("keyCell%1").arg(index + 1));
        cell->setMinimumWidth(10);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(4, 8, 4, 8);
        column->setSpacing(3);
        if (numbered) {
            auto* number =
                new QLabel(qt(localized("%lld", {static_cast<long long>(index + 1)})), cell);
            number->setObjectName(QStringLiteral("keyCellNumber"));
            number->setFont(roleFont(FontRole::caption2));
            number->setAlignment(Qt::AlignCenter);
            QPalette faint = number->palette();
            faint.setColor(QPalette::WindowText, tertiaryColour());
            number->setPalette(faint);
            column->addWidget(number);
        }
        auto* group = new QLabel(qt(pieces[index]), cell);
        group->setObjectName(QStringLiteral("keyCellGroup"));
        group->setTextFormat(Qt::PlainText);
        group->setFont(mono);
        group->setAlignment(Qt::AlignCenter);
        group->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(group);
        // Five pieces fill one row and two cells of the next: index 4 goes to row 4 / 3 = 1,
        // column 4 % 3 = 1.
        grid->addWidget(cell, static_cast<int>(index / 3), static_cast<int>(index % 3));
    }
    // Equal stretch shares the spare width evenly among the three columns, even where a short key
    // leaves a column empty.
    for (int column = 0; column < 3; ++column)
        grid->setColumnStretch(column, 1);
}

// The key stands alone on the second line, so it can be picked out without any of the words around
// it. The text says whether a passphrase exists but never contains it.
std::string RecoveryKeyView::fileText(const model::NewBackup& made) {
    return "Tandrel recovery key\n" + made.recoveryKey + "\n\nThis opens the backup at:\n" +
           made.path + "\n\nIt is not stored anywhere else and cannot be recovered or reset.\n" +
           (made.hasPassphrase
                ? "Your passphrase opens the same backup; this is what to use if you forget it."
                : "It opens the backup on any computer.") +
           "\nKeep this file somewhere other than the computer it protects.";
}

// `made` has been moved into made_ by the time the body runs, so everything below must read made_.
RecoveryKeyView::RecoveryKeyView(model::NewBackup made, model::ProtectionModel& model,
                                 qtplatform::FileDialogs dialogs, std::function<void()> onContinue,
                                 QWidget* parent)
    : QWidget(parent),
      made_(std::move(made)),
      model_(model),
      dialogs_(std::move(dialogs)),
      savedLabel_(new QWidget(this)),
      savedWhere_(new Sentence({}, FontRole::callout, attentionColour(), this)),
      remember_(new QCheckBox(fixedText("Let this computer unlock this backup for me"), this)),
      convenience_(new Sentence({}, FontRole::callout, secondaryColour(), this)),
      notKept_(new Sentence({}, FontRole::callout, attentionColour(), this)) {
    setObjectName(QStringLiteral("recoveryKeyView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    auto* title = new QLabel(fixedText("Write this down"), this);
    title->setObjectName(QStringLiteral("recoveryKeyTitle"));
    QFont big = roleFont(FontRole::body);
    big.setPointSizeF(points(28));
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    heading->addWidget(title);
    auto* subtitle = new Sentence(
        fixedText(made_.hasPassphrase
                      ? "This opens your backup if you ever forget your passphrase. Nobody, "
                        "including us, can recover either one for you."
                      : "This is what opens your backup on another computer. Nobody, including "
                        "us, can recover it for you."),
        FontRole::title3, secondaryColour(), this);
    subtitle->setObjectName(QStringLiteral("recoveryKeySubtitle"));
    heading->addWidget(subtitle);
    column->addLayout(heading);

    column->addWidget(new RecoveryKeyGrid(made_.recoveryKey, true, this));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* copy = new QPushButton(fixedText("Copy"), this);
    copy->setObjectName(QStringLiteral("copyKeyButton"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this] {
        // Goes through SecretClipboard rather than setting the clipboard's text directly, as what
        // is copied here opens the backup.
        qtplatform::SecretClipboard::copy(qt(made_.recoveryKey), QGuiApplication::clipboard());
    });
    actions->addWidget(copy);
    auto* save = new QPushButton(fixedText("Save to a File..."), this);
    save->setObjectName(QStringLiteral("saveKeyButton"));
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &RecoveryKeyView::saveToFile);
    actions->addWidget(save);
    savedLabel_->setObjectName(QStringLiteral("savedLabel"));
    auto* savedRow = new QHBoxLayout(savedLabel_);
    savedRow->setContentsMargins(0, 0, 0, 0);
    savedRow->setSpacing(4);
    savedRow->addWidget(symbolLabel("checkmark", 14, goodColour(), savedLabel_));
    savedRow->addWidget(new Sentence(fixedText("Saved"), FontRole::callout, goodColour()));
    // Hidden until saveToFile() reports a written file.
    savedLabel_->hide();
    actions->addWidget(savedLabel_);
    actions->addStretch(1);
    column->addLayout(actions);
    savedWhere_->setObjectName(QStringLiteral("savedPlaceWarning"));
    savedWhere_->hide();
    column->addWidget(savedWhere_);

    column->addWidget(warningLine(
        fixedText("Keep it somewhere other than this computer. A printed copy, a password "
                  "manager, or another device. A file saved here is gone with everything else if "
                  "this computer is lost or stolen."),
        this));

    column->addWidget(divider(this));

    auto* convenience = new QVBoxLayout;
    convenience->setSpacing(6);
    remember_->setObjectName(QStringLiteral("rememberKeyToggle"));
    // toggled also fires when refresh() sets the box from the model. The model is then told the
    // value it already has, and refresh() touches the box only when the two differ, so the
    // exchange comes to rest.
    connect(remember_, &QCheckBox::toggled, this, [this](bool on) {
        model_.setRememberKey(on);
        // Ticked again: the next Continue tries the keyring again.
        if (on) model_.setKeyNotKept(std::nullopt);
    });
    convenience->addWidget(remember_);
    notKept_->setObjectName(QStringLiteral("keyNotKeptSentence"));
    convenience->addWidget(notKept_);
    convenience_->setObjectName(QStringLiteral("convenienceSentence"));
    convenience->addWidget(convenience_);
    column->addLayout(convenience);

    auto* last = new QHBoxLayout;
    last->addStretch(1);
    auto* next = new QPushButton(fixedText("Continue"), this);
    next->setObjectName(QStringLiteral("continueButton"));
    next->setAutoDefault(false);
    prominent(next);
    // The callback is moved into the handler, which then owns it for as long as the button is
    // connected; the constructor must not use it after this.
    connect(next, &QPushButton::clicked, this, [this, onContinue = std::move(onContinue)] {
        // Kept before going on, so a keyring that cannot keep it is said here, by the box.
        if (!model_.keepRecoveryKey(made_)) return;
        // An empty callback is allowed: the key is still kept, and the view simply stays.
        if (onContinue) onContinue();
    });
    last->addWidget(next);
    column->addLayout(last);
    column->addStretch(1);

    connect(&model_, &model::ProtectionModel::rememberKeyChanged, this, &RecoveryKeyView::refresh);
    connect(&model_, &model::ProtectionModel::keyNotKeptChanged, this, &RecoveryKeyView::refresh);
    // The refusal lives in the shared model and could be left from an earlier attempt. It is
    // cleared before the first refresh(), so the view does not open with a sentence about another
    // try.
    model_.setKeyNotKept(std::nullopt);
    refresh();
}

// Brings the box and both sentences in line with the model. The explanation is one of four, chosen
// by whether the key is to be remembered and whether this backup has a passphrase.
void RecoveryKeyView::refresh() {
    const bool remember = model_.rememberKey();
    // Setting the box fires toggled, which writes to the model again, so it is done only when
    // there is a difference.
    if (remember_->isChecked() != remember) remember_->setChecked(remember);
    const char* sentence =
        remember ? (made_.hasPassphrase
                        ? "The key is kept in this computer's keyring, on this computer only, "
                          "and only while you are logged in. Anyone who takes the backup drive "
                          "on its own still cannot read it. On any other computer, your "
                          "passphrase opens the backup."
                        : "The key is kept in this computer's keyring, on this computer only, "
                          "and only while you are logged in. Anyone who takes the backup drive "
                          "on its own still cannot read it. On any other computer, this key "
                          "opens the backup.")
                 : (made_.hasPassphrase
                        ? "You will be asked for your passphrase every time you open the backup, "
                          "including on this computer."
                        : "You will be asked for this key every time you open the backup, "
                          "including on this computer.");
    convenience_->setText(fixedText(sentence));
    notKept_->setText(model_.keyNotKept() ? qt(*model_.keyNotKept()) : QString());
    notKept_->setVisible(model_.keyNotKept().has_value());
}

// Works from its arguments alone and has three outcomes. Nothing comes back when no file was
// chosen, a SavedKey with `written` false when writing failed, and one with `written` true,
// perhaps with a warning about the place, when the file is there.
std::optional<RecoveryKeyView::SavedKey> RecoveryKeyView::saveKeyFile(
    QWidget* parent, const qtplatform::FileDialogs& dialogs, const model::NewBackup& made) {
    // saveFile is a callable that may be unset; having no dialog is treated like a cancelled one.
    if (!dialogs.saveFile) return std::nullopt;
    const auto chosen = dialogs.saveFile(parent, QStringLiteral("Tandrel Recovery Key.txt"),
                                         fixedText("Save this somewhere other than this "
                                                   "computer."));
    if (!chosen) return std::nullopt;
    // The file holds the key that opens the backup: only its owner may read it.
    QSaveFile file(*chosen);
    // The order matters: QSaveFile writes to a temporary file, and its permissions are narrowed to
    // the owner before the first byte of the key goes in. If they cannot be set, the key is not
    // written at all.
    bool written = file.open(QIODevice::WriteOnly) &&
                   file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (written) {
        const std::string text = fileText(made);
        // Only a complete write is committed, and commit() is what puts the file under the chosen
        // name. After a short write it is never reached, so a file already there under that name
        // stays as it was.
        written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                      static_cast<qint64>(text.size()) &&
                  file.commit();
    } else {
        // Reached when opening or setting the permissions failed; the temporary file, if there is
        // one, is given up.
        file.cancelWriting();
    }
    // The place is judged only for a file that was really written, so a failed save never carries
    // a warning.
    return SavedKey{written, written ? placeWarning(chosen->toStdString(), made.path)
                                     : std::optional<std::string>()};
}

// Cancelling the dialog leaves the result of an earlier save on view. A failed save replaces it:
// "Saved" disappears, and so does any warning about the earlier file's place.
void RecoveryKeyView::saveToFile() {
    const auto outcome = saveKeyFile(this, dialogs_, made_);
    if (!outcome) return;
    saved_ = outcome->written;
    savedLabel_->setVisible(saved_);
    savedWhere_->setText(outcome->warning ? qt(*outcome->warning) : QString());
    savedWhere_->setVisible(outcome->warning.has_value());
}

}  // namespace tandrel::views
