// The main window's screens, driven through their widgets under the offscreen platform.
#include "app/tests/support/AsNobody.hpp"
#include "app/tests/support/ViewFixture.hpp"
#include "app/ui/setup/CreateForm.hpp"
#include "app/ui/setup/RecoveryKeyView.hpp"
#include "app/ui/setup/SetupDiskChecks.hpp"
#include "app/ui/widgets/DisclosureButton.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowSizing.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/policy/BackupSchedule.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>

namespace tandrel::testing::windowViewTests {
namespace {

using Kind = model::Phase::Kind;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

RememberedBackup rememberedAt(const std::string& id, const std::string& path, Date opened) {
    RememberedBackup backup;
    backup.repositoryID = id;
    backup.path = path;
    backup.lastOpened = opened;
    return backup;
}

TEST(WindowSizingTest, setupHeightsFollowThePhaseAndTheWelcomeScreen) {
    using views::WindowSizing::Inputs;
    struct Case {
        std::size_t remembered;
        int height;
    };
    for (const Case& c :
         {Case{0, 660}, Case{1, 420}, Case{2, 470}, Case{6, 670}, Case{7, 700}, Case{20, 700}}) {
        Inputs closed;
        closed.remembered = c.remembered;
        EXPECT_EQ(views::WindowSizing::windowSize(closed), QSize(640, c.height)) << c.remembered;
    }
    Inputs more;
    more.showingMoreSuggestions = true;
    EXPECT_EQ(views::WindowSizing::setupWindowHeight(more), 960);
    more.remembered = 3;
    more.addingNew = true;
    EXPECT_EQ(views::WindowSizing::setupWindowHeight(more), 960);
    Inputs opening;
    opening.remembered = 5;
    opening.showingOpen = true;
    EXPECT_EQ(views::WindowSizing::setupWindowHeight(opening), 500);
    opening.showingOpen = false;
    opening.keyWanted = true;
    EXPECT_EQ(views::WindowSizing::setupWindowHeight(opening), 500);
    for (const auto& [phase, height] :
         std::vector<std::pair<Kind, std::optional<int>>>{{Kind::showingRecoveryKey, 720},
                                                          {Kind::failed, 360},
                                                          {Kind::creating, 260},
                                                          {Kind::opening, 260},
                                                          {Kind::backingUp, std::nullopt},
                                                          {Kind::verifying, std::nullopt},
                                                          {Kind::restoring, std::nullopt}}) {
        Inputs inputs;
        inputs.phase = phase;
        EXPECT_EQ(views::WindowSizing::setupWindowHeight(inputs), height);
    }
    Inputs open;
    open.phase = Kind::open;
    EXPECT_EQ(views::WindowSizing::windowSize(open), std::nullopt);
    open.wasSetupSized = true;
    EXPECT_EQ(views::WindowSizing::windowSize(open), QSize(980, 680));
}

TEST(StyleTest, accentColoursByAppearance) {
    using ui::Style::Appearance;
    EXPECT_EQ(ui::Style::accent(Appearance::light), QColor(0x12, 0x67, 0xD9));
    EXPECT_EQ(ui::Style::accent(Appearance::dark), QColor(0x79, 0xB2, 0xFF));
    EXPECT_EQ(ui::Style::accent(Appearance::other), QColor(0x12, 0x67, 0xD9));
    EXPECT_EQ(ui::Style::onAccent(Appearance::light), QColor(Qt::white));
    EXPECT_EQ(ui::Style::onAccent(Appearance::dark), QColor(0x0B, 0x1B, 0x33));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    EXPECT_EQ(ui::Style::appearanceOf(dark), Appearance::dark);
}

TEST(SymbolsTest, everySymbolDrawsSomethingAndTheThemeHasTheirIcons) {
    for (const std::string& name : views::Symbols::names()) {
        const QImage image = views::Symbols::pixmap(name, 24, Qt::red).toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name;
        EXPECT_TRUE(views::Symbols::hasThemeIcon(name)) << name;
    }
    EXPECT_FALSE(views::Symbols::pixmap("no.such.symbol", 16, Qt::red).isNull());
}

TEST(SetupDiskChecksTest, anotherToolsBackupsAreFoundUpToFiveLevelsAbove) {
    TemporaryFolder drive;
    fs::create_directories(drive / "timeshift/snapshots");
    fs::create_directories(drive / "a/b/c/d/e");
    using views::SetupDiskChecks::otherBackupTool;
    EXPECT_EQ(otherBackupTool(drive / "a/b/c/d"), "Timeshift");
    EXPECT_EQ(otherBackupTool(drive / "a/b/c/d/e"), "Timeshift");
    EXPECT_EQ(otherBackupTool(drive / "timeshift/snapshots"), "Timeshift");
    fs::create_directories(drive / "a/b/c/d/e/f");
    EXPECT_EQ(otherBackupTool(drive / "a/b/c/d/e/f"), std::nullopt);
    EXPECT_EQ(otherBackupTool(""), std::nullopt);
    TemporaryFolder other;
    fs::create_directories(other / "Mine");
    EXPECT_EQ(otherBackupTool(other / "Mine"), std::nullopt);
    fs::create_directories(other / "backintime/laptop/ann/1");
    EXPECT_EQ(otherBackupTool(other / "Mine"), "Back In Time");
    EXPECT_FALSE(views::SetupDiskChecks::isSameDisk("", "/"));
    EXPECT_FALSE(views::SetupDiskChecks::isSameDisk("/no/such/folder/here", "/"));

    // A drive mounted below a disk that holds another tool's backups is a disk of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    fs::create_directories(other / "drive/Backups");
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                    QStringLiteral("tandrel-test"),
                                                    QString::fromStdString(other / "drive")}) != 0)
        GTEST_SKIP() << "this system does not let the test mount";
    fs::create_directories(other / "drive/Backups");
    EXPECT_EQ(otherBackupTool(other / "drive/Backups"), std::nullopt);
    EXPECT_EQ(otherBackupTool(other / "drive/Backups/New"), std::nullopt);
    QProcess::execute(QStringLiteral("umount"), {QString::fromStdString(other / "drive")});
}

TEST(CreateFormTest, theFirstReasonThatHoldsBlocksCreating) {
    const std::set<std::string> ticked{"Documents"};
    // "e" with a combining acute accent is one character.
    const std::string eleven = "abcdefghij" + std::string("e\xCC\x81");
    struct Case {
        std::set<std::string> ticked;
        std::string location;
        std::string passphrase;
        std::optional<std::string> reason;
    };
    for (const Case& c : std::vector<Case>{
             {{}, "/backups", "long enough passphrase", "Tick a folder to protect."},
             {ticked, "", "short", "Choose where the backup goes."},
             {ticked, "/backups", eleven,
              "Make the passphrase 12 characters or more, or leave it empty."},
             {ticked, "/backups", eleven + "x", std::nullopt},
             {ticked, "/backups", "", std::nullopt},
         })
        EXPECT_EQ(views::CreateForm::blocker(c.ticked, c.location, c.passphrase), c.reason)
            << c.passphrase;
}

TEST(FileDialogsTest, thePanelsStartInTheHomeFolderThenWhereTheLastOneEnded) {
    TemporaryFolder chosen;
    const QString target = QString::fromStdString(chosen.path());
    const qtplatform::FileDialogs dialogs = qtplatform::FileDialogs::system();
    QStringList startedIn;
    // Answers the panel once it shows: notes where it started, and chooses the target.
    const auto answer = [&] {
        QTimer::singleShot(100, [&] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            startedIn << panel->directory().absolutePath();
            // Only the folder shown: the panel then answers with it. A file name typed
            // as well can be cleared by the panel's listing when it lands late, on a
            // loaded machine, and the panel then answers with the parent.
            panel->setDirectory(target);
            QMetaObject::invokeMethod(panel, "accept");
        });
    };
    answer();
    const auto first = dialogs.pickFolders(nullptr, QStringLiteral("Protect"), false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(QDir(first.front()).absolutePath(), target);
    answer();
    EXPECT_TRUE(dialogs.chooseFolderTo(nullptr, QStringLiteral("Choose"), QStringLiteral("Where")));
    EXPECT_EQ(startedIn, (QStringList{QDir::homePath(), target}));

    // The save panel keeps the recovery key: it starts in the home folder, not where the
    // last panel ended (most often the backup's own folder).
    QTimer::singleShot(0, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        startedIn << panel->directory().absolutePath();
        QMetaObject::invokeMethod(panel, "reject");
    });
    EXPECT_FALSE(dialogs.saveFile(nullptr, QStringLiteral("Tandrel Recovery Key.txt"),
                                  QStringLiteral("Save")));
    EXPECT_EQ(startedIn, (QStringList{QDir::homePath(), target, QDir::homePath()}));
}

TEST(FileDialogsTest, aLongQuestionIsTheBoxsTextNotItsTitleBar) {
    const qtplatform::FileDialogs dialogs = qtplatform::FileDialogs::system();
    const QString question = QStringLiteral(
        "Remove the key \u201cRecovery key made on 14 December 2026 at 10:15 for the "
        "laptop\u201d?");
    QString title;
    QString text;
    QString detail;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        detail = box->informativeText();
        box->reject();
    });
    EXPECT_FALSE(dialogs.confirm(nullptr, question, QStringLiteral("It was made today."),
                                 QStringLiteral("Remove")));
    EXPECT_EQ(text, question);
    EXPECT_EQ(detail, QStringLiteral("It was made today."));
    EXPECT_FALSE(title.contains(QStringLiteral("Remove"))) << title.toStdString();
}

TEST(RecoveryKeyGridTest, groupsDropEmptyPieces) {
    using views::RecoveryKeyGrid;
    EXPECT_EQ(RecoveryKeyGrid::groups("ABCDE"), std::vector<std::string>{"ABCDE"});
    EXPECT_EQ(RecoveryKeyGrid::groups("-AB--CD-"), (std::vector<std::string>{"AB", "CD"}));
    EXPECT_TRUE(RecoveryKeyGrid::groups("").empty());
}

// Three places of one backup: the place opened last says how the backup's schedule
// stands; another says the newest backup known there, or only where it is when nothing
// is known; never the schedule of the first.
TEST_F(ViewTest, eachPlaceOfOneBackupSaysWhatIsKnownOfItself) {
    const std::string id(64, 'c');
    const Date now = clock.now();
    const struct {
        std::string name;
        double openedAgo;
        std::optional<double> lastBackupAgo;
        QString detail;
    } places[] = {
        {"Opened", 60, 3 * 3'600, QStringLiteral("Last backup 5 minutes ago.")},
        {"Before", 3'600, 3 * 3'600, QStringLiteral("Last backup 3 hours ago.")},
        {"Never", 7'200, std::nullopt, QString::fromStdString(folder / "Never")},
    };
    for (const auto& place : places) {
        fs::create_directories(folder / place.name);
        RememberedBackup backup =
            rememberedAt(id, folder / place.name, now.addingTimeInterval(-place.openedAgo));
        if (place.lastBackupAgo) backup.lastBackup = now.addingTimeInterval(-*place.lastBackupAgo);
        remembered.remember(backup);
    }
    defaults.set("schedule." + id, SettingsJSON::encoding().encode(BackupSchedule{
                                       BackupFrequency::daily, now.addingTimeInterval(-300),
                                       now.addingTimeInterval(-300), std::nullopt}));
    window->content().state().set(&views::WindowState::showingOpen, false);
    settle();
    const auto rows = window->findChildren<QWidget*>(QStringLiteral("rememberedRow"));
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            rows[i]->findChild<QLabel*>(QStringLiteral("rememberedDetail"))->text().toStdString(),
            places[i].detail.toStdString())
            << places[i].name;
}

// Each row of the remembered list costs (a long list of large entries took a second a
// build in the sanitized build), and a start or a minute's retries change what the rows
// show several times in one go: the list is built once for all of them, so that the
// window, and a quit asked for meanwhile, never wait for one build after another.
TEST_F(ViewTest, theRememberedListIsBuiltOnceForTheChangesOfOneMoment) {
    for (int index = 0; index < 30; ++index)
        remembered.remember(rememberedAt(std::string(62, 'a') + std::to_string(10 + index),
                                         "/gone/" + std::to_string(index), Date(10 + index)));
    window->content().state().set(&views::WindowState::showingOpen, false);
    settle();
    ASSERT_EQ(window->findChildren<QWidget*>(QStringLiteral("rememberedRow")).size(),
              std::min<qsizetype>(30, RememberedBackups::maximumCount));
    auto* list = window->findChild<QWidget*>(QStringLiteral("previouslyOpened"));
    ASSERT_NE(list, nullptr);
    // Rows made from here on, wherever they are put.
    struct RowsMade final : QObject {
        int made = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded)
                if (const auto* child = static_cast<QChildEvent*>(event)->child();
                    child->objectName() == QStringLiteral("rememberedRow"))
                    ++made;
            return false;
        }
    } counted;
    for (QWidget* widget : list->findChildren<QWidget*>())
        widget->installEventFilter(&counted);
    list->installEventFilter(&counted);
    // What a start does in one go: the tray's problem, the form's state and the phase.
    model->setReopenProblem(std::string("One is not open."));
    window->content().state().set(&views::WindowState::addingNew, false);
    model->setPhase(model::Phase::closed());
    model->setReopenProblem(std::string("Another is not open."));
    settle();
    EXPECT_EQ(counted.made, std::min<int>(30, RememberedBackups::maximumCount));
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("rememberedRow")).size(),
              std::min<qsizetype>(30, RememberedBackups::maximumCount));
}

// Whatever the settings hold, the list lays out a screen's worth of any entry at most: an
// entry past what any entry holds is not offered, and said so as an unreadable one is;
// the longest path an entry may hold shows its two ends, in its name and its tip.
TEST_F(ViewTest, theRememberedListLaysOutAScreensWorthOfAnyEntry) {
    const std::string longest =
        "/gone/" + std::string(RememberedBackups::maximumPathBytes - 6, 'n');
    remembered.remember(rememberedAt(std::string(64, 'a'), longest, Date(10)));
    JSON stored = *defaults.value(remembered.key);
    JSON endless = stored[0];
    endless["repositoryID"] = std::string(64, 'b');
    endless["path"] = "/gone/" + std::string(5'000'000, 'e');
    stored.push_back(endless);
    defaults.set(remembered.key, stored);
    const auto began = std::chrono::steady_clock::now();
    window->content().state().set(&views::WindowState::showingOpen, false);
    settle();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    const auto rows = window->findChildren<QWidget*>(QStringLiteral("rememberedRow"));
    ASSERT_EQ(rows.size(), 1);
    const auto* unreadable = window->findChild<QLabel*>(QStringLiteral("rememberedUnreadable"));
    ASSERT_NE(unreadable, nullptr);
    EXPECT_TRUE(
        unreadable->text().startsWith(QStringLiteral("One remembered backup could not be read")))
        << unreadable->text().toStdString();
    const auto most = 2 * static_cast<qsizetype>(views::shownBytesOfEachEnd) + 1;
    const auto* name = rows[0]->findChild<QLabel*>(QStringLiteral("rememberedName"));
    EXPECT_LE(name->text().size(), most);
    EXPECT_TRUE(name->text().contains(QStringLiteral("n…n")));
    EXPECT_LE(name->toolTip().size(), most + 100);
    EXPECT_TRUE(name->toolTip().startsWith(QStringLiteral("<p style='white-space:pre'>/gone/n")));
    for (const auto* label : rows[0]->findChildren<QLabel*>())
        EXPECT_LE(label->text().size(), most) << label->objectName().toStdString();
}

// Forget says what becomes of the recovery key: kept while another place of the backup
// stays listed, and forgotten with the last one.
TEST_F(ViewTest, forgetSaysWhetherTheRecoveryKeyGoesWithIt) {
    const std::string id(64, 'c');
    for (const char* place : {"First", "Second"})
        fs::create_directories(folder / place);
    remembered.remember(rememberedAt(id, folder / "Second", Date(5)));
    remembered.remember(rememberedAt(id, folder / "First", Date(10)));
    secrets.save("kept key", id);
    window->content().state().set(&views::WindowState::showingOpen, false);
    settle();
    confirmAnswer = true;
    const QString keyKept = QStringLiteral(
        "Nothing in the backup is deleted. This computer stops listing it at this place, and "
        "keeps the recovery key, because another place of this backup is still listed.");
    const QString keyForgotten = QStringLiteral(
        "Nothing in the backup is deleted. This computer stops listing it and forgets the "
        "recovery key, so you will need your passphrase, or the key you wrote down, to open it "
        "again.");
    for (const auto& [left, said] :
         std::vector<std::pair<std::size_t, QString>>{{1, keyKept}, {0, keyForgotten}}) {
        confirmMessages.clear();
        click("forgetButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return remembered.all().size() == left; }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->errandsRunning() == 0; }, 60000));
        ASSERT_EQ(confirmMessages.size(), 1u);
        EXPECT_EQ(confirmMessages[0], said);
        EXPECT_EQ(secrets.secret(id).has_value(), left > 0);
        settle();
    }
}

TEST_F(ViewTest, routingFollowsWhatIsRememberedAndWhatTheModelAsks) {
    EXPECT_TRUE(showing("createForm"));
    EXPECT_FALSE(showing("previouslyOpened"));
    picture(QStringLiteral("welcome-create"));

    const fs::path gone = fs::path(folder / "gone-drive") / "<b>Backup";
    remembered.remember(rememberedAt(std::string(64, 'a'), (folder / "Here"), Date(10)));
    fs::create_directories(folder / "Here");
    remembered.remember(rememberedAt(std::string(64, 'b'), gone.string(), Date(5)));
    window->content().state().set(&views::WindowState::showingOpen, false);
    settle();
    EXPECT_TRUE(showing("previouslyOpened"));
    EXPECT_FALSE(showing("createForm"));
    const auto rows = window->findChildren<QWidget*>(QStringLiteral("rememberedRow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("rememberedDivider")).size(), 1);
    // The missing one says why in the attention colour and offers Find... instead of Open.
    const auto* missingDetail = rows[1]->findChild<QLabel*>(QStringLiteral("rememberedDetail"));
    EXPECT_FALSE(missingDetail->text().isEmpty());
    // A name from outside reads exactly as it is, markup and all.
    const auto* name = rows[1]->findChild<QLabel*>(QStringLiteral("rememberedName"));
    EXPECT_EQ(name->text(), QStringLiteral("<b>Backup"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_TRUE(name->toolTip().contains(QStringLiteral("&lt;b&gt;Backup")));
    EXPECT_EQ(missingDetail->palette().color(QPalette::WindowText), views::attentionColour());
    EXPECT_NE(rows[1]->findChild<QPushButton*>(QStringLiteral("findButton")), nullptr);
    EXPECT_EQ(rows[1]->findChild<QPushButton*>(QStringLiteral("openRememberedButton")), nullptr);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("rememberedDetail"))->text(),
              QString::fromStdString((folder / "Here")));
    picture(QStringLiteral("welcome-remembered"));

    // Find... asks for the folder by the backup's name; a refusal is shown.
    folderAnswers.push_back(QString::fromStdString((folder / "Here")));
    QTest::mouseClick(rows[1]->findChild<QPushButton*>(QStringLiteral("findButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 60000));
    EXPECT_EQ(messages.back(), QStringLiteral("Choose the folder that holds <b>Backup."));

    // Forget asks first; cancelling keeps the entry, confirming removes it.
    confirmAnswer = true;
    secrets.save(std::string(64, 'a'), "kept key");
    click("forgetButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return remembered.all().size() == 1; }, 60000));
    // Its key goes off the window's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->errandsRunning() == 0; }, 60000));
    EXPECT_FALSE(secrets.secret(std::string(64, 'a')));

    // The sentence, the field's placeholder and its hint say only what applies to the
    // backup: one without a passphrase (never made with one, or removed since) is never
    // asked for "your passphrase".
    const QString eitherPlaceholder = QStringLiteral("Your passphrase, or XXXXX-XXXXX-XXXXX-...");
    const QString eitherHint = QStringLiteral(
        "The passphrase you chose when this backup was created, or the recovery "
        "key written down with it. Tandrel stores neither and cannot recover "
        "either for you.");
    const struct {
        std::optional<bool> hasPassphrase;
        QString sentence;
        QString placeholder;
        QString hint;
    } wanted[] = {
        {true,
         QStringLiteral("The backup “backup” opens with the passphrase it was made with. "
                        "Type it below."),
         eitherPlaceholder, eitherHint},
        {false, QStringLiteral("The backup “backup” opens with its recovery key. Type it below."),
         QStringLiteral("Your recovery key, XXXXX-XXXXX-XXXXX-..."),
         QStringLiteral("The recovery key written down, or saved to a file, when this backup was "
                        "created. Tandrel does not store it and cannot recover it for you.")},
        {std::nullopt,
         QStringLiteral("The backup “backup” opens with its recovery key, or with its "
                        "passphrase if it was made with one. Type it below."),
         eitherPlaceholder, eitherHint},
    };
    // A folder's name in lower case never starts the sentence.
    model->setKeyWantedFor(std::string("backup"));
    for (const auto& c : wanted) {
        model->setKeyWantedHasPassphrase(c.hasPassphrase);
        settle();
        EXPECT_TRUE(showing("openForm"));
        EXPECT_EQ(text("keyWantedSentence"), c.sentence);
        const auto* key = window->findChild<QLineEdit*>(QStringLiteral("keyField"));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->placeholderText(), c.placeholder);
        EXPECT_EQ(text("keyHint"), c.hint);
        if (c.hasPassphrase == false) picture(QStringLiteral("key-wanted-recovery-key-only"));
    }
    model->setKeyWantedHasPassphrase(true);
    settle();
    picture(QStringLiteral("key-wanted"));
    click("makeNewInsteadButton");
    EXPECT_FALSE(model->keyWantedFor());
    EXPECT_TRUE(showing("previouslyOpened"));
}

TEST_F(ViewTest, theCreateFormShowsTheFirstBlockerAndNamesStayPlainText) {
    // Nothing ticked, or only folders this computer does not have: nothing to protect.
    for (const std::set<std::string>& ticked :
         {std::set<std::string>{}, std::set<std::string>{"Music", "Movies"}}) {
        model->setSuggested(ticked);
        settle();
        EXPECT_EQ(text("createBlocker"), QStringLiteral("Tick a folder to protect."));
        EXPECT_FALSE(find<QPushButton>("createBackupButton")->isEnabled());
    }
    model->setSuggested({});
    settle();
    const auto boxes = find("createForm")->findChildren<QCheckBox*>();
    ASSERT_FALSE(boxes.empty());
    boxes.front()->click();
    settle();
    EXPECT_FALSE(model->suggested().empty());
    EXPECT_EQ(text("createBlocker"), QStringLiteral("Choose where the backup goes."));
    QTest::keyClicks(find<QLineEdit>("locationField"), QStringLiteral("/media/ann/<b>x</b>"));
    EXPECT_EQ(model->repositoryPath(), "/media/ann/<b>x</b>");
    QTest::keyClicks(find<QLineEdit>("passphraseField"), QStringLiteral("short"));
    settle();
    EXPECT_EQ(text("createBlocker"),
              QStringLiteral("Make the passphrase 12 characters or more, or leave it empty."));
    QTest::keyClicks(find<QLineEdit>("passphraseField"), QStringLiteral(" but longer"));
    settle();
    EXPECT_TRUE(find<QPushButton>("createBackupButton")->isEnabled());
    EXPECT_FALSE(showing("createBlocker"));
    // The eye shows the same text in clear.
    EXPECT_EQ(find<QLineEdit>("passphraseField")->echoMode(), QLineEdit::Password);
    click("revealPassphraseButton");
    EXPECT_EQ(find<QLineEdit>("passphraseField")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(find<QLineEdit>("passphraseField")->text(), QStringLiteral("short but longer"));
    picture(QStringLiteral("create-form-filled"));
}

// Phone backups this account cannot read are said under the folders at once, not
// inside the folded list of other suggestions.
TEST_F(ViewTest, unreadablePhoneBackupsAreSaidWithTheListFolded) {
    EXPECT_FALSE(showing("fullDiskAccessSentence"));
    model->setPhoneBackups(PhoneBackups::State::needsFullDiskAccess());
    settle();
    EXPECT_FALSE(find<views::DisclosureButton>("moreSuggestionsToggle")->isExpanded());
    EXPECT_TRUE(showing("fullDiskAccessSentence"));
    EXPECT_EQ(text("fullDiskAccessSentence"),
              QString::fromStdString(PhoneBackups::State::needsFullDiskAccess().sentence()));
    model->setPhoneBackups(PhoneBackups::State::none());
    settle();
    EXPECT_FALSE(showing("fullDiskAccessSentence"));
}

// The line that folds the other suggestions counts how many of them are on. It tells the
// accessibility bus what it shows: a button, expanded or not, under that line; it once
// said it was a check box, checked while the list showed, which a screen reader reads as
// those being on though none of them was.
TEST_F(ViewTest, theFoldedSuggestionsTellTheAccessibilityBusWhatTheyShow) {
    model->setSuggested({});
    settle();
    auto* toggle = find<views::DisclosureButton>("moreSuggestionsToggle");
    ASSERT_NE(toggle, nullptr);
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(toggle->text().contains(QStringLiteral(": 0 of "))) << toggle->text().toStdString();
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "unfolded" : "folded again");
        toggle->click();
        settle();
        EXPECT_EQ(showing("moreSuggestions"), open);
        EXPECT_EQ(told->text(QAccessible::Name), toggle->text());
        EXPECT_EQ(told->role(), QAccessible::Button);
        const QAccessible::State state = told->state();
        EXPECT_FALSE(state.checkable);
        EXPECT_FALSE(state.checked);
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(static_cast<bool>(state.expanded), open);
        EXPECT_EQ(static_cast<bool>(state.collapsed), !open);
        if (open) picture(QStringLiteral("create-form-other-suggestions"));
    }
    // Pressed from the bus as by hand.
    ASSERT_NE(told->actionInterface(), nullptr);
    told->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_TRUE(showing("moreSuggestions"));
    EXPECT_TRUE(told->state().expanded);
    // The boxes under it tell their own ticks.
    for (auto* box : find("moreSuggestions")->findChildren<QCheckBox*>()) {
        SCOPED_TRACE(box->text().toStdString());
        EXPECT_EQ(static_cast<bool>(QAccessible::queryAccessibleInterface(box)->state().checked),
                  box->isChecked());
    }
}

TEST_F(ViewTest, busyScreensShowProgressAndStopBecomesFinishing) {
    model->setPhase(model::Phase::creating());
    settle();
    EXPECT_EQ(text("busyTitle"), QStringLiteral("Creating your backup..."));
    EXPECT_FALSE(showing("stopButton"));
    model->setPhase(model::Phase::backingUp({}));
    settle();
    EXPECT_EQ(text("busyTitle"), QStringLiteral("Backing up..."));
    EXPECT_TRUE(showing("stopButton"));
    EXPECT_FALSE(showing("busyDetail"));
    EXPECT_FALSE(showing("busyPath"));

    BackupProgressReport report;
    report.filesSeen = 1234;
    report.bytesRead = 50'000'000;
    report.bytesStored = 2'500'000;
    report.startedAt = clock.now().addingTimeInterval(-42.0);
    report.currentPath = "/home/ann/" + std::string(300, 'x') + "/the-end.txt";
    model::BackupProgress progress;
    progress.report = report;
    model->setPhase(model::Phase::backingUp(progress));
    settle();
    EXPECT_EQ(text("busyDetail"), QString::fromStdString(report.sentence(clock.now())));
    EXPECT_TRUE(showing("busyRate"));
    const auto* path = find<views::ElidedLine>("busyPath");
    EXPECT_LE(path->width(), 380);
    EXPECT_TRUE(path->text().contains(QStringLiteral("…")));
    EXPECT_TRUE(path->text().endsWith(QStringLiteral("the-end.txt")));
    picture(QStringLiteral("backing-up"));

    // The run notices the stop and takes its time over the current file.
    std::atomic<bool> stopped = false;
    std::atomic<bool> fileDone = false;
    model->work().start(model::CancellableWork::Priority::utility, [&](std::stop_token stop) {
        while (!stop.stop_requested() || !fileDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = true;
    });
    settle();
    click("stopButton");
    EXPECT_EQ(text("busyTitle"), QStringLiteral("Finishing the current file..."));
    EXPECT_FALSE(showing("stopButton"));
    settleEvents();
    EXPECT_EQ(text("busyTitle"), QStringLiteral("Finishing the current file..."));
    fileDone = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.load(); }, 60000));

    model->setPhase(model::Phase::failed("That folder does not hold a Tandrel backup."));
    settle();
    EXPECT_EQ(text("failureSentence"),
              QStringLiteral("That folder does not hold a Tandrel backup."));
    picture(QStringLiteral("failed"));
    click("tryAgainButton");
    EXPECT_EQ(model->phase().kind(), Kind::closed);
    EXPECT_TRUE(showing("welcome"));
}

TEST_F(ViewTest, creatingThroughTheWindowShowsTheKeyAndContinueOpensTheBackup) {
    std::vector<QSize> sizes;
    QObject::connect(&window->content(), &views::ProtectionView::sizeAsked,
                     [&](QSize size) { sizes.push_back(size); });
    fs::create_directories(folder / "Documents");
    std::ofstream(folder / "Documents/note.txt") << "hello";
    model->setSuggested({});
    settle();
    const fs::path target = folder / "Backup";
    // The form's location comes from the folder panel.
    folderAnswers.push_back(QString::fromStdString(target.string()));
    click("chooseLocationButton");
    EXPECT_EQ(model->repositoryPath(), target.string());
    EXPECT_TRUE(find<views::Sentence>("createBlocker")->isVisible());
    find<QCheckBox>("suggestion:Documents")->click();
    settle();
    EXPECT_EQ(model->suggested(), std::set<std::string>{"Documents"});
    ASSERT_TRUE(find<QPushButton>("createBackupButton")->isEnabled());
    click("createBackupButton");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->phase().kind() == Kind::showingRecoveryKey; }, 120000));
    settle();
    const model::NewBackup made = model->phase().newBackup();
    EXPECT_EQ(made.sourceFolder, folder / "Documents");
    EXPECT_TRUE(showing("recoveryKeyView"));
    const auto cells = window->findChildren<QLabel*>(QStringLiteral("keyCellGroup"));
    ASSERT_EQ(cells.size(), 9);
    const auto numbers = window->findChildren<QLabel*>(QStringLiteral("keyCellNumber"));
    ASSERT_EQ(numbers.size(), 9);
    EXPECT_EQ(numbers.front()->text(), QStringLiteral("1"));
    EXPECT_EQ(numbers.back()->text(), QStringLiteral("9"));
    picture(QStringLiteral("recovery-key"));

    // Copy puts the key on the clipboard, marked as a secret.
    click("copyKeyButton");
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), QString::fromStdString(made.recoveryKey));
    EXPECT_TRUE(copied->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

    // Save writes the nine lines for the owner only; a failed save hides "Saved".
    const fs::path keyFile = folder / "key.txt";
    saveAnswer = QString::fromStdString(keyFile.string());
    click("saveKeyButton");
    EXPECT_TRUE(showing("savedLabel"));
    // Saved beside the backup it opens, the key is said to be no safer than the backup.
    EXPECT_EQ(text("savedPlaceWarning"),
              QStringLiteral("This file is on the same drive as the backup, so whoever has that "
                             "drive also has the key that opens it. Keep a copy somewhere else "
                             "too."));
    EXPECT_EQ(messages.back(), QStringLiteral("Tandrel Recovery Key.txt|Save this somewhere "
                                              "other than this computer."));
    EXPECT_EQ(readAll(keyFile), "Tandrel recovery key\n" + made.recoveryKey +
                                    "\n\nThis opens the backup at:\n" + made.path +
                                    "\n\nIt is not stored anywhere else and cannot be recovered "
                                    "or reset.\nIt opens the backup on any computer.\nKeep this "
                                    "file somewhere other than the computer it protects.");
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    saveAnswer = QString::fromStdString((fs::path(made.path) / "key.txt").string());
    click("saveKeyButton");
    EXPECT_TRUE(showing("savedLabel"));
    EXPECT_EQ(text("savedPlaceWarning"),
              QStringLiteral("This file is inside the backup's own folder, so whoever has the "
                             "backup also has the key that opens it. Save it somewhere else."));
    picture(QStringLiteral("recovery-key-saved-inside-the-backup"));
    // Another drive (memory-backed here) is no reason for a warning.
    struct stat shm {};
    struct stat scratch {};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(folder.path().c_str(), &scratch) == 0 &&
        shm.st_dev != scratch.st_dev && ::access("/dev/shm", W_OK) == 0) {
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tandrel-XXXXXX"));
        ASSERT_TRUE(elsewhere.isValid());
        saveAnswer = elsewhere.filePath(QStringLiteral("key.txt"));
        click("saveKeyButton");
        EXPECT_TRUE(showing("savedLabel"));
        EXPECT_FALSE(showing("savedPlaceWarning"));
    }
    saveAnswer = QStringLiteral("/no/such/folder/key.txt");
    click("saveKeyButton");
    EXPECT_FALSE(showing("savedLabel"));
    EXPECT_FALSE(showing("savedPlaceWarning"));

    // The toggle is the model's and its sentence follows at once.
    click("rememberKeyToggle");
    EXPECT_FALSE(model->rememberKey());
    EXPECT_EQ(text("convenienceSentence"),
              QStringLiteral("You will be asked for this key every time you open the backup, "
                             "including on this computer."));
    click("rememberKeyToggle");
    EXPECT_TRUE(model->rememberKey());
    EXPECT_FALSE(showing("keyNotKeptSentence"));

    // A keyring that does not answer: said by the box, which turns off, and the key
    // screen stays for the person to read it.
    secrets.setRefusing(true);
    click("continueButton");
    EXPECT_EQ(model->phase().kind(), Kind::showingRecoveryKey);
    EXPECT_FALSE(model->rememberKey());
    EXPECT_FALSE(find<QCheckBox>("rememberKeyToggle")->isChecked());
    EXPECT_TRUE(showing("keyNotKeptSentence"));
    EXPECT_EQ(text("keyNotKeptSentence"),
              QStringLiteral("The key was not stored: this computer's keyring did not answer, or "
                             "refused it."));
    picture(QStringLiteral("recovery-key-not-kept"));
    // Ticked again once the keyring answers: the sentence goes and the key is kept.
    secrets.setRefusing(false);
    click("rememberKeyToggle");
    EXPECT_FALSE(showing("keyNotKeptSentence"));

    click("continueButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->phase().kind() == Kind::open; }, 120000));
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->errandsRunning() == 0; }, 60000));
    EXPECT_EQ(secrets.secret(made.repositoryID), made.recoveryKey);
    EXPECT_TRUE(showing("openScreen"));
    EXPECT_EQ(model->summary().path, made.path);
    // 640 by 660 for the form, then 260, 720, 260 and 980 by 680 once open.
    ASSERT_GE(sizes.size(), 4u);
    const std::vector<QSize> last(sizes.end() - 4, sizes.end());
    EXPECT_EQ(last, (std::vector<QSize>{{640, 260}, {640, 720}, {640, 260}, {980, 680}}));
    // Backing up and back to open never resizes.
    const std::size_t before = sizes.size();
    model->setPhase(model::Phase::backingUp({}));
    model->setPhase(model::Phase::open());
    model->setPhase(model::Phase::verifying());
    model->setPhase(model::Phase::open());
    settle();
    EXPECT_EQ(sizes.size(), before);
}

// ---- Another account's backup, opened through the window by a child running as "nobody" ----

constexpr const char* anotherAccountChild = "TANDREL_ANOTHER_ACCOUNT_WINDOW_CHILD";

// In the child: types the folder in TANDREL_OTHER_ACCOUNT_FOLDER and the key in
// TANDREL_OTHER_ACCOUNT_KEY into the open form, presses Open Backup and prints what the
// failure screen says.
TEST_F(ViewTest, anotherAccountsBackupInTheWindowChild) {
    if (!std::getenv(anotherAccountChild)) GTEST_SKIP() << "run by anotherAccountsBackup...";
    window->content().state().set(&views::WindowState::showingOpen, true);
    settle();
    model->setRepositoryPath(std::getenv("TANDREL_OTHER_ACCOUNT_FOLDER"));
    model->setRecoveryKey(std::getenv("TANDREL_OTHER_ACCOUNT_KEY"));
    settle();
    click("openBackupButton");
    finish();
    settle();
    std::printf("RESULT|%s|%s\n", showing("failureScreen") ? "failed" : "not failed",
                text("failureSentence").toStdString().c_str());
    std::fflush(stdout);
}

// The owner of a backup made by an earlier version (open folders) backs up again: the
// new files are private to the owner, deep inside folders everyone may read. Another
// account is told whose the files are and what to do, not only that it has no
// permission.
TEST_F(ViewTest, anotherAccountsBackupWithPrivateFilesDeepInsideSaysWhoseItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another account's files needs root";
    if (!testing::nobodyCanRunThisProgram())
        GTEST_SKIP() << "the account \"nobody\" cannot reach this test program's folder";
    const fs::path backup = folder / "backup";
    const std::string key = create(backup).recoveryKey;
    openFolder(backup, key);
    ASSERT_EQ(model->phase().kind(), Kind::open) << failure();
    std::ofstream(folder / "Documents/notes.txt") << "notes";
    model->addSource(folder / "Documents");
    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    ASSERT_EQ(model->summary().snapshots.size(), 1u);
    fs::permissions(folder.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    std::size_t madePrivate = 0;
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        const bool deep = entry.path().parent_path() != backup;
        if (entry.is_directory())
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        else if (deep && entry.path().parent_path().filename() != "keys" && ++madePrivate)
            fs::permissions(entry.path(), fs::perms(0600));
        else
            fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
    }
    fs::permissions(backup, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    ASSERT_GT(madePrivate, 0u);

    const std::string out = testing::runTestAsNobody(
        QStringLiteral("ViewTest.anotherAccountsBackupInTheWindowChild"), anotherAccountChild,
        {{QStringLiteral("TANDREL_OTHER_ACCOUNT_FOLDER"), QString::fromStdString(backup)},
         {QStringLiteral("TANDREL_OTHER_ACCOUNT_KEY"), QString::fromStdString(key)}});
    const auto at = out.find("RESULT|");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, out.find('\n', at) - at),
              "RESULT|failed|Tandrel does not have permission to read that location: its files "
              "belong to another account, on this computer or on the one that made the backup. "
              "If the backup is yours, make this account their owner (for example, sudo chown "
              "-R ann \"" +
                  backup.string() +
                  "\") and try again; otherwise open it from the account that made it.");
}

}  // namespace
}  // namespace tandrel::testing::windowViewTests
