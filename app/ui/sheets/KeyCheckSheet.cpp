#include "app/ui/sheets/KeyCheckSheet.hpp"

#include "app/model/keys/Keys.hpp"
#include "app/platform/SecretClipboard.hpp"
#include "app/ui/setup/RecoveryKeyView.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/FittingScroll.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/policy/KeyReminder.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {
namespace {

QPushButton* keyCheckButton(const char* title, const char* name) {
    auto* made = new QPushButton(fixedText(title));
    made->setObjectName(QString::fromLatin1(name));
    // The sheet has no keyboard shortcuts: Return presses nothing.
    made->setAutoDefault(false);
    return made;
}

Sentence* boldLine(const QString& text, FontRole role, const char* name) {
    auto* line = new Sentence(text, role);
    QFont bold = line->font();
    bold.setBold(true);
    line->setFont(bold);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

}  // namespace

KeyCheckSheet::KeyCheckSheet(model::Keys& model, qtplatform::FileDialogs dialogs,
                             std::function<void()> dismiss, QWidget* parent)
    : FittedSheet(width, parent),
      model_(model),
      dialogs_(std::move(dialogs)),
      dismiss_(std::move(dismiss)),
      content_(new RedrawnColumn(
          16, [this](QVBoxLayout* column) { draw(column); }, this)) {
    setObjectName(QStringLiteral("keyCheckSheetContent"));
    makeColumn(24, 16)->addWidget(content_);
    using Model = model::Keys;
    for (auto signal :
         {&Model::replacementKeyChanged, &Model::keyFilesChanged, &Model::keyRemovalProblemChanged,
          &Model::removedKeyFileChanged, &Model::removalOnCopiesChanged,
          &Model::keyRemovalWaitingChanged, &Model::replacementKeySavedChanged})
        connect(&model_, signal, content_, &RedrawnColumn::redraw);
    content_->drawNow();
}

void KeyCheckSheet::draw(QVBoxLayout* column) {
    const auto key = model_.replacementKey();
    if (key) {
        // The new-key state has just appeared: read the files that now include its own.
        if (shownKey_ != key) model_.loadKeyFiles();
        made(column, *key);
    } else {
        asking(column);
    }
    shownKey_ = key;
    // The window follows the state's height.
    fitWindowSoon();
}

void KeyCheckSheet::asking(QVBoxLayout* column) {
    column->addWidget(boldLine(fixedText("A quick check"), FontRole::title2, "keyCheckTitle"));
    auto* question = new Sentence(qt(KeyReminder::question()));
    question->setObjectName(QStringLiteral("keyQuestion"));
    column->addWidget(question);
    // Room the question does not need collects above the buttons.
    column->addStretch(1);

    auto* row = new QHBoxLayout;
    auto* cannotFind = keyCheckButton("I Cannot Find It", "cannotFindItButton");
    connect(cannotFind, &QPushButton::clicked, this, [this] { model_.makeReplacementKey(); });
    row->addWidget(cannotFind);
    row->addStretch(1);
    auto* never = keyCheckButton("Do Not Ask Again", "doNotAskAgainButton");
    linkStyle(never);
    connect(never, &QPushButton::clicked, this, [this] {
        // Only the decline changes: when it was last confirmed or asked stays as it was.
        KeyReminder reminder = model_.keyReminder();
        reminder.declinedToCheck = true;
        model_.setKeyReminder(reminder);
        model_.setAskingAboutKey(false);
        dismiss_();
    });
    row->addWidget(never);
    auto* yes = keyCheckButton("Yes, I Have It", "haveItButton");
    prominent(yes);
    connect(yes, &QPushButton::clicked, this, [this] {
        model_.confirmHasKey();
        dismiss_();
    });
    row->addWidget(yes);
    column->addLayout(row);
}

void KeyCheckSheet::made(QVBoxLayout* column, const std::string& key) {
    // Everything but the buttons scrolls when the window is short: the key, first, stays
    // whole and the list of key files gives way under it. Beside it: the button row, the
    // padding and the window's own frame.
    auto* scroll = new FittingScroll(width - 48, 48 + 16 + 30 + 40 + 80, 120);
    scroll->setObjectName(QStringLiteral("newKeyScroll"));
    QVBoxLayout* inner = scroll->column(16, "newKeyBody");
    inner->addWidget(
        boldLine(fixedText("A new key for this backup"), FontRole::title2, "newKeyTitle"));
    auto* explanation =
        new Sentence(qt(KeyReminder::cannotFindIt()), FontRole::body, secondaryColour());
    explanation->setObjectName(QStringLiteral("newKeyExplanation"));
    inner->addWidget(explanation);
    inner->addWidget(new RecoveryKeyGrid(key, false));
    // Once a key file is gone, the key that was lost may open nothing: said so.
    auto* warning = warningLine(
        model_.removedKeyFile()
            ? fixedText("Write this one down somewhere other than this computer. It is shown "
                        "once, for the same reason the first one was. A key whose file you "
                        "removed no longer opens this backup; this new one does.")
            : fixedText("Write this one down somewhere other than this computer. It is shown "
                        "once, for the same reason the first one was. The key you could not find "
                        "still works as well: this adds a way in and takes none away."));
    warning->setObjectName(QStringLiteral("newKeyWarning"));
    inner->addWidget(warning);
    // Each copy keeps the removed key's file until its next update.
    if (model_.removedKeyFile()) {
        for (const std::string& line : model_.removalOnCopies()) {
            auto* copy = new Sentence(qt(line), FontRole::callout, secondaryColour());
            copy->setObjectName(QStringLiteral("removedKeyOnCopy"));
            inner->addWidget(copy);
        }
    }
    if (model_.keyFiles().size() >= 2) keyFileList(inner);
    column->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    auto* copy = keyCheckButton("Copy", "copyNewKeyButton");
    connect(copy, &QPushButton::clicked, this,
            [key] { qtplatform::SecretClipboard::copy(qt(key), QGuiApplication::clipboard()); });
    row->addWidget(copy);
    // Offered as the first key was: a file kept away from this computer. Once kept, it
    // says so whatever redraws the sheet.
    auto* save = keyCheckButton(model_.replacementKeySaved() ? "Saved" : "Save to a File...",
                                "saveNewKeyButton");
    connect(save, &QPushButton::clicked, this, [this, save, key] {
        model::NewBackup made;
        made.path = model_.backupPath();
        made.recoveryKey = key;
        const auto& files = model_.keyFiles();
        made.hasPassphrase = std::any_of(files.begin(), files.end(), [](const KeyFile& file) {
            return file.method == KeyFile::Method::passphrase;
        });
        const auto outcome = RecoveryKeyView::saveKeyFile(this, dialogs_, made);
        if (!outcome) return;
        if (!outcome->written) {
            if (dialogs_.alert)
                dialogs_.alert(this, fixedText("The key could not be written to that file. "
                                               "Choose another place."));
            return;
        }
        save->setText(fixedText("Saved"));
        // Kept by the model, which the sheet is drawn from, once the warning (a window of
        // its own, which may outlast the sheet) is read: the redraw that follows replaces
        // this button, which must outlive its own click.
        const QPointer<KeyCheckSheet> alive(this);
        if (outcome->warning && dialogs_.alert) dialogs_.alert(this, qt(*outcome->warning));
        if (alive) model_.setReplacementKeySaved(true);
    });
    row->addWidget(save);
    row->addStretch(1);
    auto* done = keyCheckButton("Done", "newKeyDoneButton");
    prominent(done);
    connect(done, &QPushButton::clicked, this, [this] {
        // Not shown again: the next question starts from the question state.
        model_.endKeyCheck();
        dismiss_();
    });
    row->addWidget(done);
    column->addLayout(row);
}

void KeyCheckSheet::keyFileList(QVBoxLayout* column) {
    column->addWidget(divider());
    column->addWidget(
        boldLine(fixedText("Keys that open this backup"), FontRole::callout, "keyFilesTitle"));
    // Whoever finds the lost key could open the backup with it: offered to retire it.
    if (!model_.removedKeyFile()) {
        auto* retire = new Sentence(
            fixedText("Once the new key is written down, remove the one you could not find: "
                      "whoever finds it could otherwise still open this backup."),
            FontRole::caption, secondaryColour());
        retire->setObjectName(QStringLiteral("retireLostKey"));
        column->addWidget(retire);
    }
    for (const KeyFile& file : model_.keyFiles()) {
        auto* rowWidget = new QWidget;
        rowWidget->setObjectName(QStringLiteral("keyFileRow"));
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        const auto described = model_.describe(file);
        auto* name = new Sentence(qt(described.name), FontRole::callout);
        name->setObjectName(QStringLiteral("keyFileNote"));
        text->addWidget(name);
        auto* opens = new Sentence(qt(described.opens), FontRole::caption, secondaryColour());
        opens->setObjectName(QStringLiteral("keyFileMade"));
        text->addWidget(opens);
        row->addLayout(text, 1);
        // A removal another writer holds back is asked for already: it waits, and says so.
        if (model_.removalWaits(file)) {
            auto* waiting = keyCheckButton("Waiting", "keyRemovalWaitingButton");
            waiting->setEnabled(false);
            row->addWidget(waiting, 0, Qt::AlignVCenter);
        } else {
            auto* remove = keyCheckButton("Remove", "removeKeyButton");
            connect(remove, &QPushButton::clicked, this, [this, file] { this->remove(file); });
            row->addWidget(remove, 0, Qt::AlignVCenter);
        }
        column->addWidget(rowWidget);
    }
    if (const auto waiting = model_.keyRemovalWaiting()) {
        auto* said = new Sentence(qt(*waiting), FontRole::caption, secondaryColour());
        said->setObjectName(QStringLiteral("keyRemovalWaiting"));
        column->addWidget(said);
    }
    if (const auto problem = model_.keyRemovalProblem()) {
        auto* refusal = new Sentence(qt(*problem), FontRole::caption, attentionColour());
        refusal->setObjectName(QStringLiteral("keyRemovalProblem"));
        column->addWidget(refusal);
    }
}

void KeyCheckSheet::remove(const KeyFile& file) {
    // The file of the key on the screen is refused by the model, with its sentence;
    // asking first would offer what cannot happen.
    if (model_.replacementKey() && model_.replacementKeyFile() == file.keyID) {
        model_.removeKey(file);
        return;
    }
    const QString title = qt(model_.removalQuestion(file));
    const QString message = qt(model_.removalWarning(file));
    if (!dialogs_.confirm || !dialogs_.confirm(this, title, message, fixedText("Remove"))) return;
    model_.removeKey(file);
}

}  // namespace tandrel::views
