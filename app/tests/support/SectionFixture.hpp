#pragma once
// One section of a pane built alone over an open backup, in a frame of a given width
// as the detail column holds it, with its folder panels answered by the test, and
// helpers that find its widgets by name, read them and save pictures of them.

#include "app/platform/FileDialogs.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/window/PaneRoutes.hpp"
#include "app/ui/window/WindowState.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <deque>
#include <memory>
#include <optional>

namespace tandrel::testing {

class SectionTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        dialogs.chooseFolderTo = [this](QWidget*, const QString& prompt, const QString& message) {
            asked.push_back(prompt + QLatin1Char('|') + message);
            std::optional<QString> answer;
            if (!folderAnswers.empty()) {
                answer = folderAnswers.front();
                folderAnswers.pop_front();
            }
            return answer;
        };
        dialogs.pickFolders = [this](QWidget*, const QString& prompt, bool) {
            asked.push_back(prompt);
            std::vector<QString> answer;
            if (!folderAnswers.empty() && folderAnswers.front())
                answer.push_back(*folderAnswers.front());
            if (!folderAnswers.empty()) folderAnswers.pop_front();
            return answer;
        };
    }
    void TearDown() override {
        frame.reset();
        MaintenanceTest::TearDown();
    }

    views::PaneContext context() {
        return {*model, state, dialogs, [this] { ++addLocationAsked; }, {}};
    }

    // Shows `content` in a frame `width` points wide, padded as a pane is.
    template <class T>
    T* show(T* content, int width) {
        frame = std::make_unique<QScrollArea>();
        frame->setWidgetResizable(true);
        frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Under it the pane's free space, as in the detail column.
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(content);
        column->addStretch(1);
        frame->setWidget(holder);
        frame->resize(width, 900);
        frame->show();
        settle();
        return content;
    }
    void resize(int width) {
        frame->resize(width, 900);
        settle();
    }

    // Lets queued redraws, and what they queue in turn, happen.
    static void settle() { settleEvents(); }

    template <class T = QWidget>
    T* find(const char* name) const {
        return frame->widget()->findChild<T*>(QString::fromLatin1(name));
    }
    template <class T = QWidget>
    QList<T*> all(const char* name) const {
        return frame->widget()->findChildren<T*>(QString::fromLatin1(name));
    }
    bool showing(const char* name) const {
        const QWidget* widget = find(name);
        return widget && widget->isVisible();
    }
    QString text(const char* name) const {
        if (const auto* label = find<QLabel>(name)) return label->text();
        if (const auto* button = find<QAbstractButton>(name)) return button->text();
        return {};
    }
    QStringList texts(const char* name) const {
        QStringList found;
        for (const auto* widget : all(name)) {
            if (!widget->isVisible()) continue;
            if (const auto* label = qobject_cast<const QLabel*>(widget)) found << label->text();
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                found << button->text();
        }
        return found;
    }
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    // Saves a picture of the frame into the build's "screens" folder, for a look.
    void picture(const QString& name) const { savePicture(frame.get(), name); }

    views::WindowState state;
    qtplatform::FileDialogs dialogs;
    std::deque<std::optional<QString>> folderAnswers;
    std::vector<QString> asked;
    int addLocationAsked = 0;
    std::unique_ptr<QScrollArea> frame;
};

}  // namespace tandrel::testing
