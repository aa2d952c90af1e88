#pragma once
// The main window over a scratch model, with its panels answered by the test, and
// helpers that find widgets by name, read what they show and save pictures of them.

#include "app/tests/support/BackupsFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

namespace tandrel::testing {

class ViewTest : public BackupsTest {
protected:
    void SetUp() override {
        BackupsTest::SetUp();
        // Home is the scratch folder, with two of the suggested folders in it.
        std::filesystem::create_directories(folder / "Documents");
        std::filesystem::create_directories(folder / "Pictures");
        model.reset();
        // The introduction was seen: its sheet stays out of the way.
        defaults.set("sawOnboarding", JSON(true));
        model = std::make_unique<model::ProtectionModel>(
            remembered, secrets,
            model::ModelEnvironment{defaults, clock, applicationSecrets, folder.path(), "ann",
                                    Bundle{"app.tandrel.Tandrel", "/usr/bin/tandrel", std::nullopt},
                                    QString::fromLatin1(noBus), QString::fromLatin1(noBus)});
        model->backupServices().computerName = "Ann's Laptop";
        model->openServices().launchAtLogin = [] { return LaunchAtLoginState::off(); };
        model->openServices().takeCrashNote = [] { return std::optional<std::string>(); };
        qtplatform::FileDialogs dialogs;
        dialogs.chooseFolder = [this](QWidget*, const QString& message) {
            messages.push_back(message);
            std::optional<QString> answer;
            if (!folderAnswers.empty()) {
                answer = folderAnswers.front();
                folderAnswers.pop_front();
            }
            return answer;
        };
        dialogs.saveFile = [this](QWidget*, const QString& name, const QString& message) {
            messages.push_back(name + QLatin1Char('|') + message);
            return saveAnswer;
        };
        dialogs.confirm = [this](QWidget*, const QString& title, const QString& message,
                                 const QString&) {
            messages.push_back(title);
            confirmMessages.push_back(message);
            return confirmAnswer;
        };
        dialogs.alert = [this](QWidget*, const QString& sentence) { alerts.push_back(sentence); };
        dialogs.pickFolders = [this](QWidget*, const QString& prompt, bool several) {
            messages.push_back(prompt + (several ? QStringLiteral("|several") : QString()));
            std::vector<QString> answer;
            if (!folderChoices.empty()) {
                answer = folderChoices.front();
                folderChoices.pop_front();
            }
            return answer;
        };
        // Answered as the one-folder panel is, its prompt and message noted together.
        dialogs.chooseFolderTo = [choose = dialogs.chooseFolder](QWidget* parent,
                                                                 const QString& prompt,
                                                                 const QString& message) {
            return choose(parent, prompt + QLatin1Char('|') + message);
        };
        dialogs.reveal = [this](const QString& path) {
            revealed.push_back(path);
            return folderOpens;
        };
        dialogs.openFolder = [this](const QString& path) {
            openedFolders.push_back(path);
            return folderOpens;
        };
        dialogs.openAddress = [this](const QString& address) {
            opened.push_back(address);
            return true;
        };
        window = std::make_unique<shell::MainWindow>(*model, nullptr, dialogs);
        window->show();
        settle();
    }

    void TearDown() override {
        window.reset();
        BackupsTest::TearDown();
    }

    // Lets the window catch up: queued redraws, and what they queue in turn (a widget
    // added to a shown layout shows on a later turn), even when one turn takes longer
    // than the wait on a loaded machine.
    static void settle() { settleEvents(); }

    template <class T = QWidget>
    T* find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Whether the named widget shows now (itself and every parent).
    bool showing(const char* name) const {
        const QWidget* widget = find(name);
        return widget && widget->isVisible();
    }
    QString text(const char* name) const {
        if (const auto* label = find<QLabel>(name)) return label->text();
        if (const auto* button = find<QAbstractButton>(name)) return button->text();
        return {};
    }
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    // Saves a picture of the window into the build's "screens" folder, for a look.
    void picture(const QString& name) const { savePicture(window.get(), name); }

    std::unique_ptr<shell::MainWindow> window;
    std::deque<QString> folderAnswers;
    // What each folder panel that may choose several answers; nothing: cancelled.
    std::deque<std::vector<QString>> folderChoices;
    std::vector<QString> revealed;
    std::vector<QString> openedFolders;
    bool folderOpens = true;  // whether a file manager answers
    std::vector<QString> opened;
    std::optional<QString> saveAnswer;
    bool confirmAnswer = false;
    std::vector<QString> messages;
    // What each question asked with confirm() said below its title.
    std::vector<QString> confirmMessages;
    std::vector<QString> alerts;
};

}  // namespace tandrel::testing
