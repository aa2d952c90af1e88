// The settings window through its real widgets, offscreen: the Backups tab over a real
// open backup and a login item in a scratch XDG folder, the Old Versions tab planning
// and removing on a real repository, and the Privacy tab with a made-up authenticator
// and with PAM itself through libpam-wrapper.
#include "app/platform/LaunchAtLogin.hpp"
#include "app/platform/PamAuthenticator.hpp"
#include "app/shell/Shell.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/PamWrapper.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/settings/OldVersionsTab.hpp"
#include "app/ui/settings/SettingsWindow.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tandrel::testing::settingsWindowTests {
namespace {

namespace fs = std::filesystem;
using shell::SettingsWindow;
using Tab = SettingsWindow::Tab;

// Both are in seconds, the unit addingTimeInterval takes. 604800 is 7 × 86400, and adding the
// extra hour to it puts the clock clearly past the end of a week's wait rather than right on it.
constexpr double hour = 3600;
constexpr double week = 604800;

// Answers at once from two flags, so a test decides what the lock hears without any prompt. By
// default it is available and grants. Tests change the flags after the lock has taken ownership,
// through the raw pointer SettingsTest keeps.
struct FakeAuthenticator final : model::Authenticator {
    bool canAuthenticate = true;
    bool grants = true;
    bool available() override { return canAuthenticate; }
    bool authenticate(const std::string&) override { return grants; }
};

// What the settings window shows, found by the widgets' names.
class SettingsWindowLook {
public:
    // Keeps a reference, so a look must not be used once its window is gone. Tests that open a
    // second window make a second look for it.
    explicit SettingsWindowLook(SettingsWindow& window) : window_(window) {}

    // Searches all descendants, hidden tabs included, so a widget that is found need not be on
    // show. A missing name records a failure but does not stop the test: the result is then null,
    // and a caller that dereferences it straight away crashes.
    template <class T = QWidget>
    T* find(const char* name) const {
        T* widget = window_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // False for a widget that does not exist as well as for a hidden one, so a misspelt name would
    // pass an EXPECT_FALSE unnoticed. isVisible also needs every ancestor shown: a widget on a tab
    // not in front, or in a window never shown, counts as not showing.
    bool showing(const char* name) const {
        const QWidget* widget = window_.findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisible();
    }
    // An empty string stands in for a missing label, whose failure find has already recorded, so
    // the comparison in the test fails too instead of crashing.
    QString text(const char* name) const {
        const auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // WindowText is the palette role a QLabel draws its text with, so this is the colour the
    // reader sees as long as no style sheet overrides it.
    QColor colour(const char* name) const {
        return find<QLabel>(name)->palette().color(QPalette::WindowText);
    }
    // Empty when the picker has no current row (index -1). It reads hidden pickers too.
    QString picked(const char* name) const { return find<QComboBox>(name)->currentText(); }

    // Static so that openWindow can let a new window settle before any look at it exists.
    static void settle() { settleEvents(); }
    void picture(const QString& name) const { savePicture(&window_, name); }

private:
    SettingsWindow& window_;
};

// ---- No backup open ----

class NoBackupTest : public BackupsTest {};

TEST_F(NoBackupTest, theBackupTabsOfferTheWayBackAndPrivacyIsWhole) {
    SettingsWindow window(*model);
    window.show();
    SettingsWindowLook look(window);
    // A spy records only what is emitted after it is made, so it has to come before the clicks in
    // the loop.
    QSignalSpy wanted(&window, &SettingsWindow::mainWindowRequested);
    EXPECT_EQ(window.size(), QSize(520, 340));
    EXPECT_EQ(window.tab(), Tab::backups);
    struct Case {
        Tab tab;
        const char* message;
        const char* picture;
    };
    for (const Case& c :
         {Case{Tab::backups, "Open a backup to choose when it runs.", "settings-backups-no-backup"},
          Case{Tab::oldVersions, "Open a backup to choose how many old versions it keeps.",
               "settings-old-versions-no-backup"}}) {
        SCOPED_TRACE(c.message);
        window.setTab(c.tab);
        look.settle();
        // Several labels may bear this name, one for each tab that needs a backup, and a search
        // for a single one could return the label of the hidden tab. So all are fetched and the
        // visible one is checked.
        const auto messages =
            window.findChildren<QLabel*>(QStringLiteral("needsOpenBackupMessage"));
        const auto shown = std::find_if(messages.begin(), messages.end(),
                                        [](QLabel* label) { return label->isVisible(); });
        ASSERT_NE(shown, messages.end());
        EXPECT_EQ((*shown)->text(), QString::fromLatin1(c.message));
        // Without an open backup the tab's own controls give way to the message, though they still
        // exist in the window.
        EXPECT_FALSE(look.showing("frequencyPicker"));
        EXPECT_FALSE(look.showing("keepPicker"));
        // The button's name repeats as the label's does. Only the one on the tab in front is
        // clicked, so each pass adds exactly one request.
        for (auto* button :
             window.findChildren<QPushButton*>(QStringLiteral("showYourBackupsButton")))
            if (button->isVisible()) button->click();
        look.picture(QString::fromLatin1(c.picture));
    }
    // Two tabs with one visible button each: a tab without its button would leave 1 here, and a
    // button that asks twice would give 3.
    EXPECT_EQ(wanted.count(), 2);

    window.setTab(Tab::privacy);
    look.settle();
    EXPECT_TRUE(look.showing("updatesSentence"));
    EXPECT_TRUE(look.showing("appLockSwitch"));
    EXPECT_TRUE(look.showing("appLockFooter"));
}

// The test above counts the signal alone; this one goes through the whole shell, to see that
// somebody answers it.
TEST_F(NoBackupTest, showYourBackupsBringsTheMainWindowForward) {
    shell::ShellOptions options;
    options.authenticator = std::make_unique<FakeAuthenticator>();
    options.useSharedContainer = false;
    shell::Shell shell(*model, std::move(options));
    // Hidden first, so that its being visible at the end can only come from the click.
    shell.mainWindow().hide();
    shell.showSettings();
    SettingsWindowLook look(shell.settingsWindow());
    look.settle();
    look.find<QPushButton>("showYourBackupsButton")->click();
    look.settle();
    EXPECT_TRUE(shell.mainWindow().isVisible());
    // The settings window stays open.
    EXPECT_TRUE(shell.settingsWindow().isVisible());
}

// ---- An open backup ----

class SettingsTest : public MaintenanceTest {
protected:
    // The base fixture goes first because the model used here is its own. The pointer is taken
    // before the move, since the lock owns the authenticator afterwards.
    void SetUp() override {
        MaintenanceTest::SetUp();
        auto fake = std::make_unique<FakeAuthenticator>();
        authenticator = fake.get();
        model->appLock().setAuthenticator(std::move(fake));
    }

    // Opens the window at a tab, shown and settled, and hands it to the caller. The window works
    // on the fixture's model by reference, so a test that replaces the model resets the window
    // first.
    std::unique_ptr<SettingsWindow> openWindow(Tab tab,
                                               views::BackupsTab::SetLaunchAtLogin login = {}) {
        if (!login)
            login = [](bool open) {
                ADD_FAILURE() << "the login item was changed";
                return open ? LaunchAtLoginState::enabled() : LaunchAtLoginState::off();
            };
        auto window = std::make_unique<SettingsWindow>(*model, nullptr, tab, std::move(login));
        window->show();
        SettingsWindowLook::settle();
        return window;
    }

    // The key is the prefix followed by the open backup's repository ID, which is what makes a
    // setting belong to one backup. It holds nothing when that backup has no such setting saved.
    std::optional<nlohmann::json> stored(const std::string& prefix) const {
        return defaults.value(prefix + model->summary().repositoryID);
    }

    // Presses the button and waits for the work it starts to end.
    void press(SettingsWindowLook& look, const char* button) {
        look.find<QPushButton>(button)->click();
        // Events run before finish, so work that starts from the event loop has begun by the time
        // it is waited for. The second round lets the widgets take up the result.
        look.settle();
        finish();
        look.settle();
    }

    // Owned by the lock of the model SetUp saw. It must not be used after a test has put another
    // model in that one's place.
    FakeAuthenticator* authenticator = nullptr;
};

// The cases sit on the edges: 0 and 12 have words of their own, 11 and 23 are the last hours of
// each half, and 13 becomes 1pm as 13 - 12.
TEST(HourLabelTest, namesEveryHourOfTheDay) {
    const std::pair<int, const char*> cases[] = {{0, "midnight"}, {1, "1am"},  {11, "11am"},
                                                 {12, "midday"},  {13, "1pm"}, {23, "11pm"}};
    for (const auto& [hour, label] : cases)
        EXPECT_EQ(views::ProtectionView::hourLabel(hour), QString::fromLatin1(label)) << hour;
}

TEST_F(SettingsTest, theFrequencyAndTheHoursAreSavedPerBackupAndReadBack) {
    // Every field gets a value of its own, so that choosing another frequency below can be seen to
    // leave the last success and the last failure as they were.
    model->timing().setSchedule(
        {BackupFrequency::daily, Date(800'000'000), Date(800'000'100), "late"});
    auto window = openWindow(Tab::backups);
    SettingsWindowLook look(*window);
    EXPECT_EQ(look.picked("frequencyPicker"), "Every day");
    EXPECT_TRUE(look.showing("openAtLoginSwitch"));
    EXPECT_TRUE(look.showing("onlyBetweenHoursSwitch"));
    EXPECT_FALSE(look.showing("fromPicker"));
    EXPECT_EQ(look.text("scheduleFooter"), "Scheduled backups run while Tandrel is open.");

    // "Every week" replaces the frequency alone, and it is saved for this backup.
    look.find<QComboBox>("frequencyPicker")->setCurrentIndex(3);
    look.settle();
    // Row 3 is the weekly one; rows 0 and 1, used further down, are only when asked and every
    // hour.
    EXPECT_EQ(model->timing().schedule().frequency, BackupFrequency::weekly);
    EXPECT_EQ(model->timing().schedule().lastSuccess, Date(800'000'100));
    EXPECT_EQ(model->timing().schedule().lastFailure, "late");
    ASSERT_TRUE(stored("schedule."));
    EXPECT_NE(stored("schedule.")->dump().find("weekly"), std::string::npos)
        << *stored("schedule.");

    // The window shows the hours stored before: 22 to 7 at first.
    look.find<QCheckBox>("onlyBetweenHoursSwitch")->click();
    look.settle();
    // Switching the hours on keeps the stored pair: 22 reads as 10pm and 7 as 7am in the pickers.
    EXPECT_TRUE(model->timing().window().enabled);
    EXPECT_TRUE(look.showing("fromPicker"));
    EXPECT_EQ(look.picked("fromPicker"), "10pm");
    EXPECT_EQ(look.picked("untilPicker"), "7am");
    // In the two hour pickers the row number is the hour itself: row 0 is midnight and row 12
    // midday, which gives the window {0, 12, true} below.
    look.find<QComboBox>("fromPicker")->setCurrentIndex(0);
    look.find<QComboBox>("untilPicker")->setCurrentIndex(12);
    look.settle();
    EXPECT_EQ(model->timing().window(), (BackupWindow{0, 12, true}));
    look.picture("settings-backups-window");

    // "Only when I ask" hides the three rows and says nothing runs on its own.
    look.find<QComboBox>("frequencyPicker")->setCurrentIndex(0);
    // The hour pickers go as well, though the switch for the hours was left on: the frequency
    // decides before the switch does.
    look.settle();
    EXPECT_FALSE(look.showing("openAtLoginSwitch"));
    EXPECT_FALSE(look.showing("onlyBetweenHoursSwitch"));
    EXPECT_FALSE(look.showing("fromPicker"));
    EXPECT_FALSE(look.showing("untilPicker"));
    EXPECT_EQ(look.text("scheduleFooter"), "Tandrel will not back up on its own.");
    look.picture("settings-backups-manual");
    // Back to a frequency that runs on its own, so that the hour rows show again after the
    // restart. That they then read midnight and midday proves that hiding them did not clear them.
    look.find<QComboBox>("frequencyPicker")->setCurrentIndex(1);
    // The window refers to the model that restart replaces, so it goes first.
    window.reset();

    // The next run reads back what was chosen.
    restart();
    window = openWindow(Tab::backups);
    SettingsWindowLook again(*window);
    EXPECT_EQ(again.picked("frequencyPicker"), "Every hour");
    EXPECT_TRUE(again.showing("fromPicker"));
    EXPECT_EQ(again.picked("fromPicker"), "midnight");
    EXPECT_EQ(again.picked("untilPicker"), "midday");

    // An hour from hand-edited settings matches no row, and nothing is written.
    model->timing().setWindow({25, 7, true});
    // The window was changed in the model, not by a click, so this also checks that the open tab
    // follows the model.
    again.settle();
    // The rows cover hours 0 to 23, so 25 has none. The value below is still 25: moving the picker
    // to no row must not be taken for a choice and saved.
    EXPECT_EQ(again.find<QComboBox>("fromPicker")->currentIndex(), -1);
    EXPECT_EQ(model->timing().window(), (BackupWindow{25, 7, true}));
}

// The shell builds the settings window before it reopens the last backup: the tab must
// then show the schedule that was opened, the one the scheduling loop follows.
TEST_F(SettingsTest, theWeekChosenIsTheWeekShownAndFollowedAfterARestart) {
    auto window = openWindow(Tab::backups);
    // A look made for a single action, gone before the window is reset on the next line.
    SettingsWindowLook(*window).find<QComboBox>("frequencyPicker")->setCurrentIndex(3);
    window.reset();
    ASSERT_TRUE(stored("schedule."));
    EXPECT_EQ(stored("schedule.")->at("frequency"), "weekly");

    // A new model with no backup open yet, as the shell has it while it builds its windows. The
    // saved week cannot be known to it at this point, because it is stored under the backup's ID.
    model = quietModel();
    window = openWindow(Tab::backups, [](bool) { return LaunchAtLoginState::off(); });
    SettingsWindowLook look(*window);
    // The picker is hidden behind the message about opening a backup, but find reaches it all the
    // same. It stands at the default, which the opening below has to replace.
    EXPECT_EQ(look.picked("frequencyPicker"), "Every day");
    // This is the step under test: opening must carry the stored schedule to the model and on to a
    // tab that was built before it.
    openFolder(folder / "backup", recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    look.settle();
    // The scheduling loop reads this schedule.
    EXPECT_EQ(model->timing().schedule().frequency, BackupFrequency::weekly);
    EXPECT_EQ(look.picked("frequencyPicker"), "Every week");
    // The default shown earlier must not have been written over the stored week while the picker
    // was being brought up to date.
    EXPECT_EQ(stored("schedule.")->at("frequency"), "weekly");
}

TEST_F(SettingsTest, eachLoginStateShowsItsSwitchSentenceAndColour) {
    auto window = openWindow(Tab::backups);
    SettingsWindowLook look(*window);
    const QString unavailable = QStringLiteral(
        "Opening at login needs the installed app. A build run from the command line cannot do "
        "it.");
    // One login state in one place the app may run from, and what the tab makes of them. A null
    // picture means none is saved for that case.
    struct Case {
        LaunchAtLoginState state;
        AppLocation location;
        bool on;
        bool enabled;
        QString footer;
        bool orange;
        const char* picture;
    };
    // The order matters a little: the same window takes all the cases in turn, so the grey footer
    // after the orange one shows that the colour is put back too. In the last case the location
    // wins over the login state: waitingForApproval leaves the switch enabled for an installed app
    // but disabled for a temporary copy.
    const Case cases[] = {
        {LaunchAtLoginState::enabled(), AppLocation::installed, true, true,
         "Tandrel starts in the tray when you log in, so backups keep happening without you "
         "opening anything. A computer that is asleep or shut down still cannot back up.",
         false, "settings-backups-login-on"},
        {LaunchAtLoginState::off(), AppLocation::installed, false, true,
         "Scheduled backups run while Tandrel is open.", false, nullptr},
        {LaunchAtLoginState::waitingForApproval(), AppLocation::installed, false, true,
         "Waiting for you to allow Tandrel in Settings, Startup Applications. Until then backups "
         "only run while it is open.",
         true, "settings-backups-login-waiting"},
        {LaunchAtLoginState::unavailable(unavailable.toStdString()), AppLocation::installed, false,
         false, "Backups run while Tandrel is open. " + unavailable, false,
         "settings-backups-login-unavailable"},
        // A copy that is not the installed one: its own sentence, in orange.
        {LaunchAtLoginState::waitingForApproval(), AppLocation::temporaryCopy, false, false,
         views::qt(*AppLocation(AppLocation::temporaryCopy).sentence()), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.footer.toStdString());
        // Both parts are set before the events run, so the tab is judged on the finished pair and
        // not on the new location with the previous case's state.
        model->setAppLocation(c.location);
        model->setLaunchAtLogin(c.state);
        look.settle();
        auto* login = look.find<QCheckBox>("openAtLoginSwitch");
        EXPECT_EQ(login->isChecked(), c.on);
        EXPECT_EQ(login->isEnabled(), c.enabled);
        EXPECT_EQ(look.text("scheduleFooter"), c.footer);
        EXPECT_EQ(look.colour("scheduleFooter"),
                  c.orange ? views::attentionColour() : views::secondaryColour());
        if (c.picture) look.picture(QString::fromLatin1(c.picture));
    }
}

TEST_F(SettingsTest, theLoginSwitchWritesAndRemovesTheAutostartEntry) {
    // An installed application in a scratch XDG folder.
    const fs::path root = folder / "xdg";
    // The desktop entry is what makes the app count as installed here. Its Exec names the same
    // program as the places below, and removing it at the end of the test makes the login item
    // unavailable.
    fs::create_directories(root / "share/applications");
    std::ofstream(root / "share/applications/app.example.Tandrel.desktop")
        << "[Desktop Entry]\nName=Tandrel\nExec=/bin/true %U\n";
    // The config and share folders lie inside the test's own folder, so the real login items of
    // whoever runs the tests are left alone.
    const qtplatform::LaunchAtLogin::Places places{
        root / "config", {root / "share"}, "/bin/true", "app.example.Tandrel"};
    const fs::path entry = qtplatform::LaunchAtLogin::autostartEntry(places);
    // The model is told the state read from disk before the window opens, so the switch starts
    // enabled and off.
    model->setLaunchAtLogin(qtplatform::LaunchAtLogin::state(places));
    // Captures the places by reference, which holds because they are declared before the window
    // and so outlive it.
    auto window = openWindow(Tab::backups, [&places](bool open) {
        return qtplatform::LaunchAtLogin::set(open, places);
    });
    SettingsWindowLook look(*window);
    auto* login = look.find<QCheckBox>("openAtLoginSwitch");
    ASSERT_TRUE(login->isEnabled());
    EXPECT_FALSE(login->isChecked());

    login->click();
    look.settle();
    // The result is checked in four places that could drift apart: the model, the switch, the
    // file, and the state read afresh from disk.
    EXPECT_EQ(model->launchAtLogin(), LaunchAtLoginState::enabled());
    EXPECT_TRUE(login->isChecked());
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(qtplatform::LaunchAtLogin::state(places), LaunchAtLoginState::enabled());

    login->click();
    look.settle();
    EXPECT_EQ(model->launchAtLogin(), LaunchAtLoginState::off());
    EXPECT_FALSE(fs::exists(entry));

    // The program is no longer the installed one: the switch reads off, is disabled
    // and the footer carries the reason.
    fs::remove(root / "share/applications/app.example.Tandrel.desktop");
    // The click asks to turn the item on, and a checkbox ticks itself when clicked. The state that
    // comes back is not enabled, so the tab has to untick it again, and no entry may be left
    // behind.
    login->click();
    look.settle();
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(login->isEnabled());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(look.text("scheduleFooter"),
              "Backups run while Tandrel is open. Install the Tandrel package to have it open at "
              "login.");
}

// Sizes are typed in decimal gigabytes and stored in bytes: 1 GB is 1,000,000,000. What is stored
// stays between 1 GB and 100,000 GB.
TEST_F(SettingsTest, theSizeRuleStoresWhatIsTypedWithinItsBounds) {
    auto window = openWindow(Tab::oldVersions);
    SettingsWindowLook look(*window);
    EXPECT_FALSE(look.showing("sizeField"));
    EXPECT_FALSE(look.showing("budgetSentence"));

    // Row 6 is the size rule, which starts at 100 GB. Its field and sentence appear only once it
    // is chosen.
    look.find<QComboBox>("keepPicker")->setCurrentIndex(6);
    look.settle();
    finish();
    EXPECT_EQ(model->maintenance().retention(), RetentionPolicy::size(100'000'000'000));
    // The model takes the choice first and the repository gets it through work that finish waits
    // for, so both are compared.
    EXPECT_EQ(model->repository()->retentionPolicy(), RetentionPolicy::size(100'000'000'000));
    EXPECT_EQ(look.picked("keepPicker"), "As much as fits in a size you choose");
    auto* field = look.find<QLineEdit>("sizeField");
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), "100");
    EXPECT_EQ(look.text("budgetSentence"),
              "Tandrel keeps the newest versions that fit in 100 GB and plans the oldest to go. "
              "The latest backup always stays, even when it is larger on its own, and so does "
              "anything held for safety.");
    look.picture("settings-old-versions-size");

    // The text typed, the bytes then stored, and the text the field puts in its place.
    struct Case {
        const char* typed;
        std::int64_t stored;
        const char* shown;
    };
    // 0.4 and -3 are raised to 1 GB and 250000 is lowered to 100,000. "abc" is no number and
    // stores nothing, so it expects the 1 GB left by the "-3" before it: moving that case changes
    // its result. The comma in "12,000" groups digits and is no decimal point.
    for (const Case& c :
         {Case{"0.4", 1'000'000'000, "1"}, Case{"1.5", 1'500'000'000, "1.5"},
          Case{"250000", 100'000'000'000'000, "100,000"}, Case{"-3", 1'000'000'000, "1"},
          Case{"abc", 1'000'000'000, "1"}, Case{"12,000", 12'000'000'000'000, "12,000"}}) {
        SCOPED_TRACE(c.typed);
        field->setFocus();
        // Selecting everything makes the typed text replace the old value instead of joining it;
        // Return then commits it.
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        look.settle();
        finish();
        EXPECT_EQ(model->maintenance().retention(), RetentionPolicy::size(c.stored));
        // The field is rewritten from the stored value, with digits grouped, so it never goes on
        // showing a size that was not accepted.
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(model->repository()->retentionPolicy(), RetentionPolicy::size(12'000'000'000'000));

    // The stepper moves by ten gigabytes and stops at the bounds.
    look.find<QToolButton>("sizeUp")->click();
    look.settle();
    // 12,000 GB from the last case typed plus 10 is 12,010 GB.
    EXPECT_EQ(model->maintenance().retention(), RetentionPolicy::size(12'010'000'000'000));
    // Ten less than 5 GB would be below zero, so the step down ends at the lower bound of 1 GB,
    // where the button has nothing left to do and is disabled.
    model->maintenance().chooseRetention(RetentionPolicy::size(5'000'000'000));
    look.settle();
    look.find<QToolButton>("sizeDown")->click();
    look.settle();
    EXPECT_EQ(model->maintenance().retention(), RetentionPolicy::size(1'000'000'000));
    EXPECT_FALSE(look.find<QToolButton>("sizeDown")->isEnabled());
    // Lets the saving of the last choices end inside the test, before the fixture is taken down.
    finish();
}

// The window has a fixed width: every choice must read whole in the picker once chosen.
TEST_F(SettingsTest, everyChoiceOfWhatToKeepFitsThePicker) {
    auto window = openWindow(Tab::oldVersions);
    SettingsWindowLook look(*window);
    auto* picker = look.find<QComboBox>("keepPicker");
    // Goes by the picker's own count, so a choice added later is measured without a change here.
    for (int index = 0; index < picker->count(); ++index) {
        picker->setCurrentIndex(index);
        look.settle();
        // The option is filled by hand because QComboBox keeps its own initStyleOption protected.
        // The current text is set as well, since initFrom copies only what all widgets share.
        QStyleOptionComboBox option;
        option.initFrom(picker);
        option.currentText = picker->currentText();
        // The part of the box left for text once the style has taken its frame and arrow. This,
        // not the picker's full width, is what the words must fit in.
        const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                            QStyle::SC_ComboBoxEditField, picker);
        EXPECT_LE(picker->fontMetrics().horizontalAdvance(picker->currentText()), field.width())
            << picker->currentText().toStdString();
        if (index == 5) look.picture("settings-old-versions-thinning");
    }
    finish();
}

TEST(BudgetBytesTest, clampsToWholeBytesAndIgnoresWhatIsNoNumber) {
    using views::OldVersionsTab;
    // Takes gigabytes and gives bytes. 0.4 is raised to the lower bound; 1.0000000005 is
    // 1,000,000,000.5 bytes and loses the half; 1e9 is far over and comes down to 100,000 GB.
    EXPECT_EQ(OldVersionsTab::budgetBytes(0.4), 1'000'000'000);
    EXPECT_EQ(OldVersionsTab::budgetBytes(1.0000000005), 1'000'000'000);
    EXPECT_EQ(OldVersionsTab::budgetBytes(1e9), 100'000'000'000'000);
    EXPECT_EQ(OldVersionsTab::budgetBytes(std::nan("")), std::nullopt);
    // Minus infinity is not treated as a very small size and raised to 1 GB: like nan it gives no
    // value at all.
    EXPECT_EQ(OldVersionsTab::budgetBytes(-INFINITY), std::nullopt);
}

TEST_F(SettingsTest, aPlanWaitsItsWeekAndRemoveThemEnablesByItself) {
    fourBackups();
    // A rule set elsewhere is not among the usual choices: it is shown by what it keeps.
    model->maintenance().chooseRetention(RetentionPolicy::lastN(1));
    // The rule has to be saved before the window opens, so that the tab starts from it and the
    // plan below is made by it.
    finish();
    auto window = openWindow(Tab::oldVersions);
    SettingsWindowLook look(*window);
    EXPECT_EQ(look.picked("keepPicker"), "Just the newest version");
    EXPECT_TRUE(look.text("versionsHeld").startsWith("This backup holds 4 versions, back to "))
        << look.text("versionsHeld").toStdString();
    EXPECT_FALSE(look.showing("carryOutPruneButton"));
    EXPECT_FALSE(look.showing("pruneSummary"));

    press(look, "planPruneButton");
    // Four versions with one to keep leaves three to go.
    EXPECT_TRUE(look.text("pruneSummary").startsWith("3 backups c"))
        << look.text("pruneSummary").toStdString();
    EXPECT_TRUE(look.showing("carryOutPruneButton"));
    // The button is there as soon as the plan is, but disabled, with the reason beside it, until
    // the wait is over.
    EXPECT_FALSE(look.find<QPushButton>("carryOutPruneButton")->isEnabled());
    EXPECT_TRUE(look.text("pruneWaitReason")
                    .startsWith("Tandrel waits a week after planning before removing anything"));
    look.picture("settings-old-versions-planned");

    // The week passes: the model's next tick is enough.
    clock.set(clock.now().addingTimeInterval(week + hour));
    // Moving the test's clock alone tells nobody; the tick is what makes the tab look at the time
    // again.
    model->setTick(clock.now());
    look.settle();
    EXPECT_TRUE(look.find<QPushButton>("carryOutPruneButton")->isEnabled());
    EXPECT_FALSE(look.showing("pruneWaitReason"));

    // The sentence and the bytes are kept from before the removal, to compare with afterwards.
    const QString takenBefore = look.text("footprintSentence");
    ASSERT_TRUE(model->footprint());
    const std::int64_t storedBefore = model->footprint()->storedBytes;
    // The footprint agrees with the repository before the removal, so a drop afterwards is a new
    // measurement and not the correction of an old mistake.
    EXPECT_EQ(storedBefore, model->repository()->storedBytes());
    press(look, "carryOutPruneButton");
    EXPECT_TRUE(look.text("pruneSummary").startsWith("Removed 3 backups, freeing "))
        << look.text("pruneSummary").toStdString();
    // What the backup takes on disk is measured again once the removal freed room.
    ASSERT_TRUE(model->footprint());
    // Smaller than before and equal to what the repository reports: the first shows that room was
    // freed, the second that the figure is not merely an estimate.
    EXPECT_LT(model->footprint()->storedBytes, storedBefore);
    EXPECT_EQ(model->footprint()->storedBytes, model->repository()->storedBytes());
    EXPECT_NE(look.text("footprintSentence"), takenBefore);
    EXPECT_EQ(look.text("footprintSentence"), views::qt(*model->footprint()->sentence()));
    EXPECT_FALSE(look.showing("carryOutPruneButton"));
    EXPECT_FALSE(look.showing("pruneWaitReason"));
    EXPECT_EQ(model->summary().snapshots.size(), 1u);
    EXPECT_EQ(look.text("versionsHeld"), "This backup holds one version.");
    look.picture("settings-old-versions-removed");
}

// The versions are listed in the order they were made, which is not always the order of
// their dates (another computer's clock, or this one's put back): the footer goes back to
// the oldest date, whichever version holds it.
TEST_F(SettingsTest, theVersionsHeldGoBackToTheOldestDateWhicheverWasMadeFirst) {
    backUp({{"first", "made first"}});
    const Date madeFirst = clock.now();
    // Two days of 86,400 seconds back. The next backup is dated by this clock, so the version made
    // last gets the oldest date.
    clock.set(madeFirst.addingTimeInterval(-2 * 86'400));
    backUp({{"second", "made second, dated two days earlier"}});
    // These two asserts pin down the setup: the list keeps the order of making, and its last entry
    // is dated before its first. Otherwise the footer check would prove nothing.
    ASSERT_EQ(model->summary().snapshots.size(), 2u);
    ASSERT_LT(model->summary().snapshots.back().createdAt,
              model->summary().snapshots.front().createdAt);
    auto window = openWindow(Tab::oldVersions);
    SettingsWindowLook look(*window);
    // The clock has not moved since the second backup, so its present day is that version's day.
    EXPECT_EQ(look.text("versionsHeld"), QStringLiteral("This backup holds 2 versions, back to ") +
                                             views::DateFormats::longDay(clock.now()) +
                                             QStringLiteral("."));
    // The two dates must also read differently as text, or a footer naming the wrong version would
    // pass the check above.
    EXPECT_NE(views::DateFormats::longDay(clock.now()), views::DateFormats::longDay(madeFirst));
    look.picture("settings-old-versions-oldest-made-last");
}

// A backup where nobody chose a rule keeps every version, and says so: the plan is made
// by the rule shown, so it removes nothing, also once its week has passed.
TEST_F(SettingsTest, withNoRuleChosenEveryVersionIsKeptAndNothingIsPlannedToGo) {
    fourBackups();
    auto window = openWindow(Tab::oldVersions);
    SettingsWindowLook look(*window);
    EXPECT_EQ(look.picked("keepPicker"), "Every version");
    // 32 is the length of the expected beginning; the rest of the sentence is left open.
    EXPECT_EQ(look.text("nothingRemovedOnItsOwn").left(32), "Nothing is removed on its own. S");
    look.picture("settings-old-versions-every-version");

    press(look, "planPruneButton");
    EXPECT_EQ(look.text("pruneSummary"),
              "This backup keeps every version, so nothing is planned to go.");
    // The wait is allowed to pass so that the empty plan is really carried out, rather than merely
    // held back by the wait.
    clock.set(clock.now().addingTimeInterval(week + hour));
    model->setTick(clock.now());
    look.settle();
    press(look, "carryOutPruneButton");
    // Zero removed and four versions still held: carrying out a plan without removals goes through
    // and changes nothing.
    EXPECT_TRUE(look.text("pruneSummary").startsWith("Removed 0 backups"))
        << look.text("pruneSummary").toStdString();
    EXPECT_EQ(model->summary().snapshots.size(), 4u);

    // Chosen once, another rule leaves the way back to keeping everything.
    auto* picker = look.find<QComboBox>("keepPicker");
    picker->setCurrentIndex(1);
    look.settle();
    finish();
    // Row 1 is the rule that keeps the latest alone. It is only chosen, never carried out, so all
    // four versions are still there when the rule is changed back.
    EXPECT_EQ(model->repository()->retentionPolicy(), RetentionPolicy::latestOnly());
    EXPECT_EQ(picker->itemText(0), "Every version");
    // Going back must be a real choice that is saved, not just the look of a backup without a
    // rule; the restart below reads it back.
    picker->setCurrentIndex(0);
    look.settle();
    finish();
    EXPECT_EQ(look.picked("keepPicker"), "Every version");
    window.reset();
    restart();
    // Compared with the policy of the first row itself, so the check holds however keeping
    // everything is expressed.
    EXPECT_EQ(model->maintenance().retention(), model->maintenance().retentionChoices()[0].policy);
}

TEST_F(SettingsTest, removeThemEnablesAtTheEndOfTheWaitWithoutATick) {
    auto window = openWindow(Tab::oldVersions);
    SettingsWindowLook look(*window);
    // The wait is set directly, without making a plan, and ends 0.2 seconds ahead on the test's
    // clock.
    model->maintenance().setPruneAvailableFrom(clock.now().addingTimeInterval(0.2));
    look.settle();
    auto* remove = look.find<QPushButton>("carryOutPruneButton");
    EXPECT_FALSE(remove->isEnabled());
    // The clock moves on with nobody telling the window.
    clock.set(clock.now().addingTimeInterval(1));
    // The test's clock is already past the end, so the window finds the wait over whenever it next
    // looks by itself. qWaitFor runs the real event loop for that and returns as soon as the
    // button is enabled; the 60 seconds are only a limit for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return remove->isEnabled(); }, 60000));
}

TEST_F(SettingsTest, updatesAreSaidToComeFromThePackageManagerWithNoSwitchThatDoesNothing) {
    // Whatever an earlier version stored, nothing here offers to check for updates.
    using nlohmann::json;
    // The null value stands for nothing stored and has to come first, while this test has not
    // written the setting yet. The others are a proper value and one of the wrong type.
    for (const json& stored : {json(), json(false), json("yes")}) {
        if (!stored.is_null()) defaults.set("checksForUpdatesAutomatically", stored);
        auto window = openWindow(Tab::privacy);
        SettingsWindowLook look(*window);
        const auto switches = look.find("privacyTab")->findChildren<QCheckBox*>();
        // An assert, because front() below needs an entry. Exactly one checkbox in the whole tab
        // leaves no room for an updates switch under any name.
        ASSERT_EQ(switches.size(), 1);
        EXPECT_EQ(switches.front()->objectName(), QStringLiteral("appLockSwitch"));
        EXPECT_EQ(look.text("updatesSentence"),
                  "Tandrel is updated by your system's package manager. Use it to check for "
                  "updates.");
    }
}

TEST_F(SettingsTest, theLockNeedsTheOwnerToTurnOnAndSaysWhyNot) {
    const QString encrypted =
        QStringLiteral("Your backups are always encrypted, whether App Lock is on or off.");
    auto window = openWindow(Tab::privacy);
    SettingsWindowLook look(*window);
    auto* lock = look.find<QCheckBox>("appLockSwitch");
    EXPECT_EQ(look.text("appLockFooter"), encrypted);

    // Reaches the authenticator the lock already owns, so the very next click is refused.
    authenticator->grants = false;
    lock->click();
    // Read right after the click with no events in between: the authentication and the tab's
    // answer to it both happen within click().
    EXPECT_FALSE(model->appLock().enabled());
    // The click itself ticked the box, so the tab has to untick it when the lock stays off.
    EXPECT_FALSE(lock->isChecked());
    EXPECT_EQ(look.text("appLockFooter"), "Your password was not accepted, so the lock stays off.");
    look.picture("settings-privacy-refused");

    // Confirmed at the next try: the refusal no longer holds and is not said.
    authenticator->grants = true;
    lock->click();
    EXPECT_TRUE(model->appLock().enabled());
    EXPECT_TRUE(lock->isChecked());
    // The setting is saved with the change, not when the window closes.
    EXPECT_EQ(defaults.value("tandrel.appLock.enabled"), nlohmann::json(true));
    EXPECT_EQ(look.text("appLockFooter"), encrypted);
    lock->click();
    EXPECT_FALSE(model->appLock().enabled());
    EXPECT_EQ(look.text("appLockFooter"), encrypted);
    look.picture("settings-privacy");

    // A machine that cannot authenticate: the switch is off limits and says why.
    authenticator->canAuthenticate = false;
    // The new window is built while the flag already says no, then the old one is destroyed. The
    // earlier look and lock belong to the old window and must not be used from here on, hence the
    // second look.
    window = openWindow(Tab::privacy);
    SettingsWindowLook again(*window);
    EXPECT_FALSE(again.find<QCheckBox>("appLockSwitch")->isEnabled());
    EXPECT_EQ(again.text("appLockFooter"),
              "This computer has no login password set for you, so there is nothing to lock with.");
}

// The shell builds its windows before it gives the lock its authenticator; the tab must
// then follow the authenticator, whether the lock starts off or was left on.
TEST_F(NoBackupTest, theLockFollowsAnAuthenticatorGivenAfterTheWindowIsBuilt) {
    const QString encrypted =
        QStringLiteral("Your backups are always encrypted, whether App Lock is on or off.");
    for (const bool startsOn : {false, true}) {
        SCOPED_TRACE(startsOn);
        // Stored before the model is made, because the lock takes its starting state from there.
        defaults.set("tandrel.appLock.enabled", startsOn);
        // A model of its own for each pass, made without an authenticator. It is declared before
        // the window, so it outlives it.
        auto lockModel = makeModel();
        SettingsWindow window(*lockModel, nullptr, Tab::privacy);
        window.show();
        SettingsWindowLook look(window);
        look.settle();
        auto* lock = look.find<QCheckBox>("appLockSwitch");
        EXPECT_EQ(lock->isChecked(), startsOn);

        // Only now does the lock get something to ask; the open tab has to notice without being
        // rebuilt.
        lockModel->appLock().setAuthenticator(std::make_unique<FakeAuthenticator>());
        look.settle();
        EXPECT_TRUE(lock->isEnabled());
        EXPECT_EQ(look.text("appLockFooter"), encrypted);
        // A lock that starts off is turned on first, so both passes reach the click below with the
        // lock on and end by switching it off.
        if (!startsOn) {
            lock->click();
            EXPECT_TRUE(lockModel->appLock().enabled());
        }
        lock->click();
        EXPECT_FALSE(lockModel->appLock().enabled());
        EXPECT_FALSE(lock->isChecked());
        EXPECT_EQ(defaults.value("tandrel.appLock.enabled"), nlohmann::json(false));
    }

    // A lock left on where the machine cannot lock can still be switched off.
    defaults.set("tandrel.appLock.enabled", true);
    auto stranded = makeModel();
    SettingsWindow window(*stranded, nullptr, Tab::privacy);
    // This window is never shown. Checked and enabled states and click() work all the same,
    // whereas showing() would be false for everything in it.
    SettingsWindowLook look(window);
    auto* lock = look.find<QCheckBox>("appLockSwitch");
    EXPECT_TRUE(lock->isChecked());
    EXPECT_TRUE(lock->isEnabled());
    lock->click();
    EXPECT_FALSE(stranded->appLock().enabled());
    // Turning the lock off is a one-way step here: with nothing to authenticate with, the switch
    // is disabled once the lock is off.
    EXPECT_FALSE(lock->isEnabled());
}

// ---- The lock through PAM, in a child process with libpam-wrapper loaded ----

constexpr const char* pamChild = "TANDREL_SETTINGS_PAM_CHILD";

// In the child: ticks the lock's switch in the Privacy tab once for each password in
// TANDREL_PAM_PASSWORDS (separated by spaces), and reports through the exit status how
// the last tick left it: 0 on with the usual footer, 1 refused with the refusal shown,
// 2 anything else.
TEST_F(ModelTest, settingsLockThroughPamChild) {
    // In an ordinary run of all the tests this one skips itself; only the child started below has
    // the variable set.
    if (!std::getenv(pamChild)) GTEST_SKIP() << "run by settingsLockThroughPam";
    auto model = makeModel();
    // Read word by word, so a password cannot contain a space.
    std::istringstream passwords(std::getenv("TANDREL_PAM_PASSWORDS"));
    std::string password;
    // The callback holds the password by reference, so each click answers PAM with the word the
    // loop has just read.
    model->appLock().setAuthenticator(std::make_unique<qtplatform::PamAuthenticator>(
        "tandrel", "ann", [&](const std::string&, const std::string&) {
            return std::optional<std::string>(password);
        }));
    SettingsWindow window(*model, nullptr, Tab::privacy);
    SettingsWindowLook look(window);
    // With a wrong password and then the right one, the first click is refused and leaves the
    // switch off, so the second click is again an attempt to turn it on.
    while (passwords >> password)
        look.find<QCheckBox>("appLockSwitch")->click();
    const QString footer = look.text("appLockFooter");
    // Leaves through std::exit so that the status says how the lock ended up, in place of the test
    // runner's own pass or fail. An enabled lock that still shows the refusal gives 2, not 0.
    if (model->appLock().enabled())
        std::exit(
            footer == "Your backups are always encrypted, whether App Lock is on or off." ? 0 : 2);
    std::exit(footer == "Your password was not accepted, so the lock stays off." ? 1 : 2);
}

// The real PAM conversation: the right password turns the lock on, a wrong one leaves it
// off and says so, and the right one after a wrong one turns it on and the refusal goes.
TEST(SettingsPamTest, settingsLockThroughPam) {
    // Stays alive for the whole test, as every child is started with an environment taken from it.
    const PamWrapper pam;
    const std::string rightAfterWrong = std::string("wrong ") + PamWrapper::password;
    // The last pair is two words, so its child clicks twice. The case expecting 1 also proves that
    // the child did its work: a child that skipped its test would exit with 0, like a success.
    for (const auto& [passwords, exitCode] : {std::pair<std::string, int>{PamWrapper::password, 0},
                                              std::pair<std::string, int>{"wrong", 1},
                                              std::pair<std::string, int>{rightAfterWrong, 0}}) {
        SCOPED_TRACE(passwords);
        QProcessEnvironment env = pam.childEnvironment(pamChild);
        env.insert(QStringLiteral("TANDREL_PAM_PASSWORDS"), QString::fromStdString(passwords));
        QProcess child;
        child.setProcessEnvironment(env);
        // Starts this same test program again with only the child's test selected. The filter
        // spells out the fixture and the test by name, so renaming either means changing it here.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ModelTest.settingsLockThroughPamChild")});
        // Stops the test if the child hangs for a minute; without an end there is no exit status
        // to judge.
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), exitCode) << child.readAllStandardOutput().toStdString()
                                              << child.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace tandrel::testing::settingsWindowTests
