// The application lock with a made-up authenticator, the windows it covers, and PAM
// itself through libpam-wrapper (in a child process, which the wrapper needs loaded
// first).
#include "app/model/lock/AppLock.hpp"
#include "app/platform/PamAuthenticator.hpp"
#include "app/shell/PasswordDialog.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "app/tests/support/PamWrapper.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/settings/SettingsWindow.hpp"
#include "app/ui/window/MainWindow.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel::testing::appLockTests {
namespace {

// Stands in for PAM: a test sets the answers beforehand and reads `asked` afterwards to learn
// whether a step prompted at all.
struct FakeAuthenticator final : model::Authenticator {
    bool canAuthenticate = true;
    bool grants = true;
    // Separate from `grants`: a cancelled attempt is grants false with cancels true, and the lock
    // then has no refusal to show.
    bool cancels = false;
    int asked = 0;
    bool available() override { return canAuthenticate; }
    bool lastWasCancelled() const override { return cancels; }
    bool authenticate(const std::string& reason) override {
        // A reason other than these two fails the test, since the user reads this wording in the
        // prompt.
        EXPECT_TRUE(reason == "unlock Tandrel" || reason == "turn on the lock") << reason;
        ++asked;
        return grants;
    }
};

class AppLockTest : public ModelTest {
protected:
    void SetUp() override {
        model = makeModel();
        // The raw pointer is taken before the move, because `fake` is empty after it. It stays
        // good only while the model's lock keeps this authenticator, and lets a test change the
        // answers midway.
        auto fake = std::make_unique<FakeAuthenticator>();
        authenticator = fake.get();
        model->appLock().setAuthenticator(std::move(fake));
    }
    model::AppLock& lock() { return model->appLock(); }
    std::unique_ptr<model::ProtectionModel> model;
    FakeAuthenticator* authenticator = nullptr;
};

TEST_F(AppLockTest, turningOnLocksAtTheNextDeactivationAndOnlyAuthenticationUnlocks) {
    lock().applicationDeactivated();
    EXPECT_EQ(lock().state(), model::AppLock::State::unlocked);  // off: never locks
    ASSERT_TRUE(lock().turnOn());
    EXPECT_EQ(lock().state(), model::AppLock::State::unlocked);
    // The setting is stored as soon as the lock is turned on; a later start reads it back through
    // restore().
    EXPECT_EQ(defaults.value("tandrel.appLock.enabled"), nlohmann::json(true));
    lock().applicationDeactivated();
    EXPECT_EQ(lock().state(), model::AppLock::State::locked);
    // A refused attempt must leave the state as it was; the same call with a granted answer then
    // unlocks.
    authenticator->grants = false;
    lock().unlock();
    EXPECT_EQ(lock().state(), model::AppLock::State::locked);
    authenticator->grants = true;
    lock().unlock();
    EXPECT_EQ(lock().state(), model::AppLock::State::unlocked);
}

TEST_F(AppLockTest, turningTheLockOffWhileLockedAsksForAuthentication) {
    ASSERT_TRUE(lock().turnOn());
    lock().applicationDeactivated();
    authenticator->grants = false;
    // A refused turnOff() has to change nothing: the lock stays enabled and locked, or switching
    // it off would be a way round the password.
    EXPECT_FALSE(lock().turnOff());
    EXPECT_TRUE(lock().enabled());
    EXPECT_EQ(lock().state(), model::AppLock::State::locked);
    authenticator->grants = true;
    EXPECT_TRUE(lock().turnOff());
    EXPECT_FALSE(lock().enabled());
    EXPECT_EQ(lock().state(), model::AppLock::State::unlocked);
    // Unlocked, switching off asks nothing.
    ASSERT_TRUE(lock().turnOn());
    // Counted after turnOn(), so a prompt made by turning on is not mistaken for one made by
    // turnOff().
    const int asked = authenticator->asked;
    EXPECT_TRUE(lock().turnOff());
    EXPECT_EQ(authenticator->asked, asked);
}

TEST_F(AppLockTest, withoutAuthenticationTheLockCannotBeOnAndIsTurnedOffAtStart) {
    authenticator->canAuthenticate = false;
    EXPECT_FALSE(lock().turnOn());
    EXPECT_EQ(lock().availability(),
              "This computer has no login password set for you, so there is nothing to lock with.");
    // Written straight into the settings, because turnOn() has just refused: this is a lock stored
    // earlier on a computer that can no longer authenticate.
    defaults.set("tandrel.appLock.enabled", true);
    auto again = makeModel();
    auto fake = std::make_unique<FakeAuthenticator>();
    fake->canAuthenticate = false;
    again->appLock().setAuthenticator(std::move(fake));
    // The authenticator is set before restore(), which needs to know whether anyone could unlock.
    // If not, the lock goes off instead of shutting the user out.
    again->appLock().restore();
    EXPECT_FALSE(again->appLock().enabled());
    EXPECT_EQ(again->appLock().state(), model::AppLock::State::unlocked);
    // The stored value is reset too, so the next start does not find the lock on again.
    EXPECT_EQ(defaults.value("tandrel.appLock.enabled"), nlohmann::json(false));

    // With authentication, a stored lock opens the window locked.
    defaults.set("tandrel.appLock.enabled", true);
    auto third = makeModel();
    third->appLock().setAuthenticator(std::make_unique<FakeAuthenticator>());
    third->appLock().restore();
    EXPECT_EQ(third->appLock().state(), model::AppLock::State::locked);
}

TEST_F(AppLockTest, bothWindowsAreCoveredWhileLockedAndTheSwitchAsksFirst) {
    // Both windows exist before the lock is turned on, so they have to follow its changes and not
    // just read its state when built.
    shell::MainWindow main(*model);
    shell::SettingsWindow settings(*model);
    ASSERT_TRUE(lock().turnOn());
    EXPECT_FALSE(main.showsLockedView());
    lock().applicationDeactivated();
    EXPECT_TRUE(main.showsLockedView());
    main.resize(640, 360);
    savePicture(&main, QStringLiteral("main-window-locked"));
    EXPECT_TRUE(settings.showsLockedView());
    authenticator->grants = false;
    // The refusal must also put the switch back to checked; otherwise it would show off while the
    // lock is still on.
    settings.lockSwitch()->setChecked(false);
    EXPECT_TRUE(lock().enabled());
    EXPECT_TRUE(settings.lockSwitch()->isChecked());
    authenticator->grants = true;
    lock().unlock();
    EXPECT_FALSE(main.showsLockedView());
    EXPECT_FALSE(settings.showsLockedView());
}

TEST_F(AppLockTest, aRefusedPasswordIsSaidAndTheMenuOffersNothingTheLockCovers) {
    shell::MainWindow main(*model);
    // isVisible() is false for any child of a window that is not shown, so the checks on the
    // refusal label need the window open.
    main.show();
    // Looks one level deep, through the menus of the bar, and compares the whole text, so a title
    // has to be given exactly as the item holds it.
    const auto action = [&](const char* title) -> QAction* {
        for (QAction* menu : main.menuBar()->actions())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == QString::fromLatin1(title)) return item;
        ADD_FAILURE() << title;
        return nullptr;
    };
    const auto refusal = [&] { return main.findChild<QLabel*>(QStringLiteral("unlockRefusal")); };
    ASSERT_NE(refusal(), nullptr);
    ASSERT_TRUE(lock().turnOn());
    EXPECT_TRUE(action("Settings...")->isEnabled());
    lock().applicationDeactivated();
    EXPECT_FALSE(action("Settings...")->isEnabled());
    EXPECT_FALSE(action("What to Send for Help")->isEnabled());
    // Quitting stays possible while locked, as it reveals nothing the lock covers.
    EXPECT_TRUE(action("Quit Tandrel")->isEnabled());
    EXPECT_FALSE(refusal()->isVisible());

    struct Case {
        bool grants, cancels;
        QString said;
    };
    const QString refused = QStringLiteral(
        "That password was not accepted, so Tandrel is still locked. Try again with your login "
        "password.");
    // The order matters: the cancel follows a refusal, so it must clear a message already on
    // screen; the second refusal brings it back; the grant comes last, clears it again and leaves
    // the window unlocked for the checks after the loop.
    for (const Case& c : {Case{false, false, refused}, Case{false, true, QString()},
                          Case{false, false, refused}, Case{true, false, QString()}}) {
        authenticator->grants = c.grants;
        authenticator->cancels = c.cancels;
        // Clicking the real button takes the whole way from window to lock to authenticator; the
        // events are settled before the label is looked at.
        QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("unlockButton")),
                          Qt::LeftButton);
        settleEvents();
        EXPECT_EQ(lock().refusal().has_value(), !c.said.isEmpty());
        EXPECT_EQ(refusal()->isVisible(), !c.said.isEmpty());
        EXPECT_EQ(refusal()->text(), c.said);
        if (!c.said.isEmpty()) {
            main.resize(640, 360);
            settleEvents();
            EXPECT_TRUE(
                main.grab().save(testing::picturePath(QStringLiteral("main-window-refused"))));
        }
    }
    EXPECT_FALSE(main.showsLockedView());
    EXPECT_TRUE(action("Settings...")->isEnabled());
}

TEST(PasswordDialogTest, thePromptSaysWhatItUnlocks) {
    QStringList said;
    // ask() blocks until the dialog closes, so the timer is started first and fires inside the
    // dialog's own event loop.
    QTimer::singleShot(100, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            said << label->text();
        dialog->close();
    });
    // Closing the dialog counts as cancelling, hence no password. The prompt goes in as "Password:
    // " and its label reads "Password:", without the trailing space.
    EXPECT_EQ(shell::PasswordDialog::ask(nullptr, "Password: ", "unlock Tandrel"), std::nullopt);
    EXPECT_EQ(said, (QStringList{QStringLiteral("Enter your login password to unlock Tandrel."),
                                 QStringLiteral("Password:")}));
}

// ---- PAM through libpam-wrapper ----

constexpr const char* pamChild = "TANDREL_PAM_CHILD";

// In the child: authenticates with the password in TANDREL_PAM_PASSWORD (or cancels
// without one) and reports through the exit status: 0 granted, 1 refused.
TEST(PamAuthentication, child) {
    if (!std::getenv(pamChild)) GTEST_SKIP() << "run by PamAuthentication.rightPasswordOnly";
    const char* password = std::getenv("TANDREL_PAM_PASSWORD");
    int prompts = 0;
    qtplatform::PamAuthenticator pam(
        "tandrel", "ann",
        [&](const std::string&, const std::string& reason) -> std::optional<std::string> {
            ++prompts;
            EXPECT_EQ(reason, "unlock Tandrel");
            // No password in the environment stands for a user who cancels, and authenticate()
            // must then report a refusal.
            if (!password) return std::nullopt;
            return std::string(password);
        });
    ASSERT_TRUE(pam.available());
    const bool granted = pam.authenticate("unlock Tandrel");
    // One call asks once: a wrong password is not prompted for again within it.
    EXPECT_EQ(prompts, 1);
    // Exits here so the status is PAM's answer; gtest's own result would be 0 for a refusal that
    // failed no check.
    std::exit(granted ? 0 : 1);
}

TEST(PamAuthentication, rightPasswordOnly) {
    const PamWrapper pam;
    struct Case {
        const char* password;
        int exitCode;
    };
    for (const Case& c : {Case{PamWrapper::password, 0}, Case{"wrong", 1}, Case{nullptr, 1}}) {
        SCOPED_TRACE(c.password ? c.password : "(cancelled)");
        // Built anew for each case, so the password of one child never reaches the next; the last
        // case leaves it unset.
        QProcessEnvironment env = pam.childEnvironment(pamChild);
        if (c.password)
            env.insert(QStringLiteral("TANDREL_PAM_PASSWORD"), QString::fromLatin1(c.password));
        QProcess child;
        child.setProcessEnvironment(env);
        // Starts this same test program again, filtered to the child test alone.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PamAuthentication.child")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), c.exitCode) << child.readAllStandardOutput().toStdString()
                                                << child.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace tandrel::testing::appLockTests
