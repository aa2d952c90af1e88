// The key check sheet over a real backup: the question and its three answers, the new
// key with the key files that open the backup, and the removal of one, with the
// confirmation and the model's refusals.

#include "app/model/central/ModelDates.hpp"
#include "app/platform/SecretClipboard.hpp"
#include "app/tests/support/BackupsFixture.hpp"
#include "app/tests/support/Pictures.hpp"
#include "app/tests/support/SharedBackup.hpp"
#include "app/ui/sheets/KeyCheckSheet.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Settling.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/policy/KeyReminder.hpp"
#include "platform/testing/RuntimeFolder.hpp"
#include "restore/tests/BackupProcess.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tandrel::testing::keyCheckSheetTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using views::KeyCheckSheet;

constexpr double day = 86'400;

class KeyCheckSheetTest : public BackupsTest {
protected:
    // A backup made now and opened half a year later, when the question is due.
    void SetUp() override {
        BackupsTest::SetUp();
        made = create(folder / "backup");
        clock.set(clock.now().addingTimeInterval(200 * day));
        model = quietModel();
        openFolder(folder / "backup", made.recoveryKey);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        ASSERT_TRUE(model->keys().askingAboutKey());
    }

    // The sheet as the window presents it: inside a dialog of its own.
    void showSheet() {
        qtplatform::FileDialogs dialogs;
        dialogs.confirm = [this](QWidget*, const QString& title, const QString& message,
                                 const QString& confirm) {
            asked << title + QLatin1Char('|') + message + QLatin1Char('|') + confirm;
            return confirmAnswer;
        };
        dialogs.saveFile = [this](QWidget*, const QString& name, const QString&) {
            asked << name;
            return saveAnswer;
        };
        dialogs.alert = [this](QWidget*, const QString& sentence) { alerts << sentence; };
        dialog = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(dialog.get());
        layout->setContentsMargins(0, 0, 0, 0);
        sheet = new KeyCheckSheet(model->keys(), dialogs, [this] { ++dismissed; });
        layout->addWidget(sheet);
        dialog->show();
        settle();
    }
    // Lets the model's work end and the sheet redraw after it, and any work that
    // redraw starts end too.
    void settle() {
        const auto busy = views::settle(
            nullptr, [this] { return model->errandsRunning() == 0; }, std::chrono::minutes(2));
        ASSERT_FALSE(busy) << "The sheet did not settle: " << *busy << ".";
    }
    template <class T = QWidget>
    QList<T*> all(const char* name) const {
        return sheet->findChildren<T*>(QString::fromLatin1(name));
    }
    template <class T = QWidget>
    T* one(const char* name) const {
        const auto found = all<T>(name);
        return found.isEmpty() ? nullptr : found.front();
    }
    void click(const char* name, int index = 0) {
        const auto buttons = all<QAbstractButton>(name);
        ASSERT_GT(buttons.size(), index) << name;
        buttons[index]->click();
        settle();
    }
    QStringList texts(const char* name) const {
        QStringList shown;
        for (const auto* label : all<QLabel>(name))
            shown << label->text();
        return shown;
    }
    void picture(const QString& name) const { savePicture(dialog.get(), name); }
    // Makes the new key through the sheet and waits for its key files.
    void cannotFindIt() {
        click("cannotFindItButton");
        ASSERT_TRUE(model->keys().replacementKey());
        ASSERT_EQ(all("keyFileRow").size(), 2);
    }

    model::NewBackup made;
    std::unique_ptr<QDialog> dialog;
    KeyCheckSheet* sheet = nullptr;
    int dismissed = 0;
    bool confirmAnswer = false;
    std::optional<QString> saveAnswer;
    QStringList asked;
    QStringList alerts;
};

// The sheet opens small, centred, and grows downwards when a new key is made: with three
// keys listed it once reached past the foot of the screen and took its buttons with it.
TEST_F(KeyCheckSheetTest, aSheetThatGrowsKeepsItsButtonsOnTheScreen) {
    showSheet();
    click("cannotFindItButton");
    click("newKeyDoneButton");
    model->keys().setAskingAboutKey(true);
    showSheet();
    const QRect room = dialog->screen()->availableGeometry();
    dialog->move(room.center().x() - dialog->width() / 2, room.center().y() - dialog->height() / 2);
    settle();
    click("cannotFindItButton");
    ASSERT_EQ(all("keyFileRow").size(), 3);
    const QRect frame = dialog->frameGeometry();
    EXPECT_GE(frame.top(), room.top());
    EXPECT_LE(frame.bottom(), room.bottom());
    for (const char* button : {"copyNewKeyButton", "saveNewKeyButton", "newKeyDoneButton"}) {
        const auto* shown = one<QWidget>(button);
        ASSERT_NE(shown, nullptr) << button;
        const QRect onScreen(shown->mapToGlobal(QPoint()), shown->size());
        EXPECT_TRUE(room.contains(onScreen)) << button;
    }
    picture(QStringLiteral("keyCheck-newKey-threeKeys"));
}

TEST_F(KeyCheckSheetTest, yesRecordsTheConfirmationAndClosesAndTheQuestionIsTheReminders) {
    showSheet();
    EXPECT_EQ(one<QLabel>("keyQuestion")->text().toStdString(), KeyReminder::question());
    EXPECT_EQ(one<QLabel>("keyCheckTitle")->text(), QStringLiteral("A quick check"));
    picture(QStringLiteral("keyCheck-question"));
    click("haveItButton");
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(model->keys().askingAboutKey());
    EXPECT_EQ(model->keys().keyReminder().lastConfirmed, clock.now());
    EXPECT_EQ(model->keys().keyReminder().lastAsked, clock.now());
    EXPECT_FALSE(model->keys().keyReminder().declinedToCheck);
}

TEST_F(KeyCheckSheetTest, doNotAskAgainSetsOnlyTheDecline) {
    const KeyReminder before = model->keys().keyReminder();
    showSheet();
    clock.set(clock.now().addingTimeInterval(60));
    click("doNotAskAgainButton");
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(model->keys().askingAboutKey());
    KeyReminder expected = before;
    expected.declinedToCheck = true;
    EXPECT_EQ(model->keys().keyReminder(), expected);
}

TEST_F(KeyCheckSheetTest, aLostKeyIsReplacedShownOnceListedAndOpensTheBackup) {
    showSheet();
    cannotFindIt();
    EXPECT_EQ(one<QLabel>("newKeyTitle")->text(), QStringLiteral("A new key for this backup"));
    EXPECT_EQ(one<QLabel>("keyQuestion"), nullptr);
    const QRegularExpression cell(QStringLiteral("^keyCell\\d+$"));
    EXPECT_EQ(sheet->findChildren<QWidget*>(cell).size(), 9);
    // No numbers on this grid.
    EXPECT_TRUE(all("keyCellNumber").isEmpty());

    // Newest first: the new key's file, named as the one shown, then the first one, by
    // what each is and when it was made, never by its note (the computer's name).
    const auto notes = texts("keyFileNote");
    ASSERT_EQ(notes.size(), 2);
    const auto files = model->keys().keyFiles();
    EXPECT_EQ(notes[0], QString::fromStdString("The new recovery key, made " +
                                               model::mediumDateShortTime(files[0].createdAt)));
    EXPECT_EQ(notes[1], QString::fromStdString("Recovery key made " +
                                               model::mediumDateShortTime(files[1].createdAt)));
    EXPECT_EQ(texts("keyFileMade"),
              (QStringList{QStringLiteral("Shown above. Opens this backup when you type it."),
                           QStringLiteral("Opens this backup when you type it.")}));
    EXPECT_EQ(model->keys().replacementKeyFile(), files[0].keyID);
    picture(QStringLiteral("keyCheck-newKey"));

    // At its own height nothing scrolls. In a window as short as the documentation's
    // picture the key stays whole and readable above the buttons, and the list of key
    // files scrolls under it.
    auto* scroll = one<QScrollArea>("newKeyScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    dialog->setFixedSize(KeyCheckSheet::width, 420);
    settle();
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const QRect view = scroll->viewport()->rect();
    for (const auto* group : all<QLabel>("keyCellGroup")) {
        EXPECT_GE(group->height(), group->sizeHint().height()) << group->text().toStdString();
        EXPECT_TRUE(view.contains(QRect(group->mapTo(scroll->viewport(), QPoint()), group->size())))
            << group->text().toStdString();
    }
    EXPECT_EQ(all<QLabel>("keyCellGroup").size(), 9);
    for (const char* button : {"copyNewKeyButton", "newKeyDoneButton"}) {
        const auto* shown = one<QWidget>(button);
        EXPECT_LE(shown->mapTo(dialog.get(), QPoint(0, shown->height())).y(), 420) << button;
    }
    picture(QStringLiteral("keyCheck-newKey-short"));

    // Copy goes through the concealed clipboard.
    QGuiApplication::clipboard()->clear();
    click("copyNewKeyButton");
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text().toStdString(), *model->keys().replacementKey());
    EXPECT_TRUE(copied->hasFormat(QString::fromLatin1(qtplatform::SecretClipboard::concealed)));

    // "Save to a File..." as for the first key: a file only its owner reads, and a word
    // when it sits on the backup's own drive.
    auto* save = one<QPushButton>("saveNewKeyButton");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), QStringLiteral("Save to a File..."));
    click("saveNewKeyButton");  // cancelled: nothing written, nothing said
    EXPECT_EQ(asked.back(), QStringLiteral("Tandrel Recovery Key.txt"));
    EXPECT_EQ(save->text(), QStringLiteral("Save to a File..."));
    const fs::path keyFile = folder / "New Key.txt";
    saveAnswer = QString::fromStdString(keyFile.string());
    click("saveNewKeyButton");
    std::ifstream written(keyFile);
    const std::string text(std::istreambuf_iterator<char>(written), {});
    EXPECT_NE(text.find(*model->keys().replacementKey()), std::string::npos);
    EXPECT_NE(text.find(folder / "backup"), std::string::npos);
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The sheet is drawn again from the model, which keeps that the key was saved.
    EXPECT_EQ(one<QPushButton>("saveNewKeyButton")->text(), QStringLiteral("Saved"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().startsWith(QStringLiteral("This file is on the same drive")));

    // The new key opens the backup.
    const std::string replacement = *model->keys().replacementKey();
    click("newKeyDoneButton");
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(model->keys().replacementKey(), std::nullopt);
    auto first = std::move(model);
    model = quietModel();
    openFolder(folder / "backup", replacement);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
}

TEST_F(KeyCheckSheetTest, removingAsksFirstAndTheKeyOnTheScreenIsRefused) {
    showSheet();
    cannotFindIt();
    const auto files = model->keys().keyFiles();

    // The new key's own file: refused in orange without asking, and kept.
    click("removeKeyButton", 0);
    EXPECT_TRUE(asked.isEmpty());
    auto* refusal = one<QLabel>("keyRemovalProblem");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(),
              QStringLiteral("That is the key shown above, which may not be written down yet, so "
                             "it cannot be removed while it is on the screen."));
    EXPECT_EQ(refusal->palette().color(QPalette::WindowText), views::attentionColour());
    EXPECT_EQ(model->keys().keyFiles(), files);

    // The first key: asked about by what it is, saying what stops working and that the
    // key on the screen is then the only way in to type; declining keeps it.
    click("removeKeyButton", 1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0],
              QString::fromStdString("Remove “Recovery key made " +
                                     model::mediumDateShortTime(files[1].createdAt) + "”?") +
                  QStringLiteral(
                      "|This recovery key will no longer open this backup, on this computer or "
                      "any other. Whoever holds only this key will no longer be able to open it. "
                      "After this, the only way in you can type is the new recovery key shown "
                      "above: write it down before you remove this.|Remove"));
    EXPECT_EQ(model->keys().keyFiles(), files);

    // Confirmed, it goes; the refusal is cleared and one file is left, so no list.
    confirmAnswer = true;
    click("removeKeyButton", 1);
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    EXPECT_EQ(model->keys().keyFiles()[0].keyID, files[0].keyID);
    EXPECT_TRUE(all("keyFileRow").isEmpty());
    EXPECT_EQ(one("keyRemovalProblem"), nullptr);
}

// Removing the passphrase while an earlier recovery key is listed as opening the backup
// when typed: the confirmation names both keys that remain, never the new one alone.
TEST_F(KeyCheckSheetTest, thePassphrasesRemovalSaysWhatIsTrueOfEveryKeyListed) {
    made = create(folder / "with passphrase", "correct horse battery");
    clock.set(clock.now().addingTimeInterval(200 * day));
    model = quietModel();
    openFolder(folder / "with passphrase", made.recoveryKey);
    ASSERT_TRUE(model->keys().askingAboutKey());
    showSheet();
    click("cannotFindItButton");
    ASSERT_EQ(all("keyFileRow").size(), 3);
    const QStringList names = texts("keyFileNote");
    const QStringList opens = texts("keyFileMade");
    const auto passphrase = names.indexOf(QStringLiteral("The passphrase"));
    ASSERT_GE(passphrase, 0) << names.join(QStringLiteral(", ")).toStdString();
    // The list shows an earlier recovery key that opens the backup when typed.
    const auto earlier = opens.indexOf(QStringLiteral("Opens this backup when you type it."));
    ASSERT_GE(earlier, 0) << opens.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(names[earlier].startsWith(QStringLiteral("Recovery key made ")));

    click("removeKeyButton", static_cast<int>(passphrase));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0],
              QStringLiteral(
                  "Remove “The passphrase”?|The passphrase will no longer open this backup, on "
                  "this computer or any other. After this, two recovery keys open this backup "
                  "when typed: the new one shown above and the earlier one listed here. If the "
                  "earlier one is the key you cannot find, the new one is the only way in you "
                  "can type: write it down before you remove this.|Remove"));
    EXPECT_FALSE(asked[0].contains(QStringLiteral("the only way in you can type is")));
    EXPECT_EQ(all("keyFileRow").size(), 3);
    picture(QStringLiteral("keyCheck-three-keys"));
}

TEST_F(KeyCheckSheetTest, theLastKeyThatOpensTheBackupIsRefusedInOrangeAndKeepsItsRow) {
    showSheet();
    cannotFindIt();
    const auto files = model->keys().keyFiles();
    // Meanwhile another run removes the new key's file, so the first is the last one.
    {
        auto sheetModel = std::move(model);
        model = quietModel();
        openFolder(folder / "backup", made.recoveryKey);
        model->keys().removeKey(files[0]);
        finish();
        ASSERT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
        model = std::move(sheetModel);
    }
    confirmAnswer = true;
    click("removeKeyButton", 1);
    auto* refusal = one<QLabel>("keyRemovalProblem");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(),
              QStringLiteral("That is the last key that would still work if this computer "
                             "stopped working, so it cannot be removed."));
    EXPECT_EQ(refusal->palette().color(QPalette::WindowText), views::attentionColour());
    EXPECT_EQ(all("keyFileRow").size(), 2);
    picture(QStringLiteral("keyCheck-refused"));
}

TEST_F(KeyCheckSheetTest, afterDoneTheNextQuestionStartsFromTheQuestion) {
    showSheet();
    cannotFindIt();
    click("newKeyDoneButton");
    dialog.reset();
    model->keys().setAskingAboutKey(true);
    showSheet();
    EXPECT_NE(one("keyQuestion"), nullptr);
    EXPECT_EQ(one("newKeyTitle"), nullptr);
}

TEST_F(KeyCheckSheetTest, escapeOrTheCloseButtonEndTheSheetAsDoneDoesAndNoKeyIsShownAgain) {
    model->finishOnboarding();
    shell::MainWindow window(*model);
    window.show();
    auto& sheets = window.content().sheets();
    const auto shownSheet = [&] { return sheets.shown("keyCheckSheet"); };
    const auto sheetHas = [&](const char* name) {
        return shownSheet() &&
               shownSheet()->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr;
    };
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        model->keys().setAskingAboutKey(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheetHas("cannotFindItButton"); }, 60000));
        shownSheet()->findChild<QAbstractButton*>(QStringLiteral("cannotFindItButton"))->click();
        finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheetHas("newKeyTitle"); }, 60000));
        ASSERT_TRUE(model->keys().replacementKey());

        if (escape)
            QTest::keyClick(shownSheet(), Qt::Key_Escape);
        else
            shownSheet()->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownSheet() == nullptr; }, 60000));
        EXPECT_FALSE(model->keys().askingAboutKey());
        EXPECT_EQ(model->keys().replacementKey(), std::nullopt);
        EXPECT_EQ(model->keys().replacementKeyFile(), std::nullopt);

        // The next question asks again; it never opens on the key made before.
        model->keys().setAskingAboutKey(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownSheet() != nullptr; }, 60000));
        EXPECT_TRUE(sheetHas("keyQuestion"));
        EXPECT_FALSE(sheetHas("newKeyTitle"));
        auto* yes = shownSheet()->findChild<QAbstractButton*>(QStringLiteral("haveItButton"));
        ASSERT_NE(yes, nullptr);
        yes->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownSheet() == nullptr; }, 60000));
    }
}

TEST_F(KeyCheckSheetTest, aKeyMadeForOneBackupIsNeverShownForAnother) {
    showSheet();
    cannotFindIt();
    // Another backup opened in the same run, without the sheet being ended.
    const auto other = create(folder / "other");
    openFolder(other.path, other.recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->keys().replacementKey(), std::nullopt);
    EXPECT_EQ(model->keys().removedKeyFile(), false);
    settle();
    EXPECT_EQ(one("newKeyTitle"), nullptr);
}

TEST_F(KeyCheckSheetTest, onceAKeyFileIsRemovedTheSheetNoLongerSaysTheLostKeyStillWorks) {
    showSheet();
    cannotFindIt();
    const auto line = [&] {
        QString text;
        for (const auto* label : one("newKeyWarning")->findChildren<QLabel*>())
            text += label->text();
        return text;
    };
    EXPECT_TRUE(line().contains(QStringLiteral("The key you could not find still works")))
        << line().toStdString();
    confirmAnswer = true;
    click("removeKeyButton", 1);
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    EXPECT_TRUE(model->keys().removedKeyFile());
    EXPECT_FALSE(line().contains(QStringLiteral("still works"))) << line().toStdString();
    EXPECT_TRUE(line().contains(QStringLiteral("no longer opens this backup")))
        << line().toStdString();
}

// A removal another computer's lock holds back waits: its row says so in place of its
// button, the line under the list says why, that the key still opens the backup and on
// what its removal depends, and nothing shows as refused; once the lock is gone and the
// removal carried out, the row goes with the key.
TEST_F(KeyCheckSheetTest, aRemovalHeldBackByAnotherComputerShowsAsWaitingUntilItIsDone) {
    showSheet();
    cannotFindIt();
    const auto files = model->keys().keyFiles();
    const std::string lock = folder / "backup/writing.lock";
    const RepositoryLock record{"Desk", std::string(32, 'e'), clock.now(), clock.now()};
    std::ofstream(lock) << RepositoryJSON::encoder(false).encode(record);
    confirmAnswer = true;
    click("removeKeyButton", 1);
    EXPECT_EQ(model->keys().keyFiles(), files);
    EXPECT_EQ(all("removeKeyButton").size(), 1);
    auto* waiting = one<QPushButton>("keyRemovalWaitingButton");
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isEnabled());
    EXPECT_EQ(waiting->text(), QStringLiteral("Waiting"));
    EXPECT_EQ(texts("keyRemovalWaiting"),
              QStringList(QStringLiteral(
                  "Desk is using this backup, and two computers writing to one backup at the same "
                  "time can damage it, so the key is not removed yet: it still opens this backup. "
                  "Tandrel removes it on its own once the backup is free, whenever this backup is "
                  "open, also after Tandrel quits and starts again.")));
    EXPECT_EQ(one("keyRemovalProblem"), nullptr);
    picture(QStringLiteral("key-removal-waiting"));

    std::filesystem::remove(lock);
    model->keys().carryOutWaitingRemovals();
    settle();
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    EXPECT_EQ(model->keys().keyFiles()[0].keyID, files[0].keyID);
    EXPECT_TRUE(all("keyFileRow").isEmpty());
    EXPECT_EQ(one("keyRemovalWaiting"), nullptr);
}

// Once the new key is saved to a file, the sheet keeps saying so whatever draws it again:
// a removal that waits for another computer's lock and the removal carried out later
// both redrew the button back to "Save to a File...". A key made afterwards is not saved.
TEST_F(KeyCheckSheetTest, theNewKeyStaysSavedWhateverDrawsTheSheetAgain) {
    showSheet();
    cannotFindIt();
    const auto saveButton = [&] { return one<QPushButton>("saveNewKeyButton")->text(); };
    saveAnswer = QString::fromStdString(folder / "New Key.txt");
    click("saveNewKeyButton");
    ASSERT_EQ(saveButton(), QStringLiteral("Saved"));

    const std::string lock = folder / "backup/writing.lock";
    const RepositoryLock record{"Desk", std::string(32, 'e'), clock.now(), clock.now()};
    std::ofstream(lock) << RepositoryJSON::encoder(false).encode(record);
    confirmAnswer = true;
    click("removeKeyButton", 1);
    ASSERT_NE(one("keyRemovalWaitingButton"), nullptr);
    EXPECT_EQ(saveButton(), QStringLiteral("Saved"));
    picture(QStringLiteral("key-saved-while-a-removal-waits"));

    std::filesystem::remove(lock);
    model->keys().carryOutWaitingRemovals();
    settle();
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    EXPECT_EQ(saveButton(), QStringLiteral("Saved"));

    click("newKeyDoneButton");
    model->keys().setAskingAboutKey(true);
    showSheet();
    cannotFindIt();
    EXPECT_EQ(saveButton(), QStringLiteral("Save to a File..."));
}

// As two computers on one backup: the person asks in the sheet to remove the key they
// could not find while another computer writes, and quits while the removal waits. Once
// started again, the removal still waits, says so, and is carried out when the other
// computer is done: the lost key no longer opens the backup, the one typed still does.
// It once lived in memory only, and the key went on opening the backup.
TEST_F(KeyCheckSheetTest, aRemovalAskedForBeforeAQuitIsCarriedOutOnceTheOtherComputerIsDone) {
    const std::string place = folder / "shared";
    const auto shared = backupOfTwoComputers(place);
    const std::string lost = shared->addRecoveryKey("lost").formatted();
    const std::string typed = shared->addRecoveryKey("typed").formatted();
    openFolder(place, typed);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();

    const std::string source = folder / "Documents";
    fs::create_directories(source);
    std::ofstream(source + "/file") << "written by the other computer";
    const std::string go = folder / "go";
    BackupProcess desk({"computer", place, "7", "30", "0", "60", "backup", source, go},
                       runtimeFolderIn(folder, "desk"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(go + ".claimed"); }));

    model->keys().setAskingAboutKey(true);
    showSheet();
    click("cannotFindItButton");
    ASSERT_TRUE(model->keys().replacementKey());
    const auto files = model->keys().keyFiles();
    const auto row = std::find_if(files.begin(), files.end(),
                                  [](const KeyFile& file) { return file.hint == "lost"; });
    ASSERT_NE(row, files.end());
    const std::string stored = place + "/keys/" + row->keyID + ".key";
    confirmAnswer = true;
    click("removeKeyButton", static_cast<int>(row - files.begin()));
    ASSERT_NE(one("keyRemovalWaitingButton"), nullptr);
    ASSERT_TRUE(fs::exists(stored));

    // Quit, and start again.
    dialog.reset();
    sheet = nullptr;
    model.reset();
    model = quietModel();
    openFolder(place, typed);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_TRUE(model->keys().removalWaitsForLock());
    EXPECT_EQ(model->keys().keyRemovalWaiting(),
              "The key you asked Tandrel to remove before it last quit is not removed yet: it "
              "still opens this backup. Tandrel removes it on its own once the backup is free.");
    // Tried again while the other computer still writes: it waits on, saying for whom.
    model->keys().carryOutWaitingRemovals();
    settle();
    EXPECT_TRUE(fs::exists(stored));
    ASSERT_TRUE(model->keys().keyRemovalWaiting());
    EXPECT_TRUE(model->keys().keyRemovalWaiting()->starts_with("Computer 7 is using this backup"))
        << *model->keys().keyRemovalWaiting();

    std::ofstream(go).flush();
    EXPECT_THAT(desk.finish(), ::testing::StartsWith("committed"));
    model->keys().carryOutWaitingRemovals();
    settle();
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_FALSE(model->keys().removalWaitsForLock());
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    // Nothing is kept to wait after the next start either.
    model = quietModel();
    openFolder(place, lost);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::failed);
    openFolder(place, typed);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_FALSE(model->keys().removalWaitsForLock());
}

TEST_F(KeyCheckSheetTest, theLineForEachCopyFollowsItsUpdateWhileTheSheetIsOpen) {
    using Location = model::Locations::Location;
    auto locations = model->locations().locations();
    Location copy = Location::folder(folder / "Copy");
    copy.state = Location::State::current();
    copy.keysCopiedAt = clock.now().addingTimeInterval(-day);
    locations.push_back(copy);
    model->locations().setLocations(locations);
    showSheet();
    cannotFindIt();
    confirmAnswer = true;
    click("removeKeyButton", 1);
    ASSERT_TRUE(model->keys().removedKeyFile());
    EXPECT_EQ(
        texts("removedKeyOnCopy"),
        QStringList{QStringLiteral("“Copy”: still opens the copy there until its next update.")});

    // The copy's update lands with the sheet still open: its line says so at once.
    clock.set(clock.now().addingTimeInterval(60));
    locations.back().keysCopiedAt = clock.now();
    model->locations().setLocations(locations);
    settle();
    const auto lines = texts("removedKeyOnCopy");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("“Copy”: removed there too, at its update at ")))
        << lines[0].toStdString();
}

}  // namespace
}  // namespace tandrel::testing::keyCheckSheetTests
