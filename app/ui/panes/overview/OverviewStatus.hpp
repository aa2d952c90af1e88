#pragma once
// The blocks at the top of the overview: the status block (the headline in its tone,
// the schedule's detail, the update and verification rows), the warning panels that
// ask for a decision, and the protection score's card content. Each redraws from the
// model whenever a field it reads changes, and keeps nothing of its own.

#include "app/ui/widgets/RedrawnColumn.hpp"
#include "core/policy/ProtectionScore.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;
struct PaneContext;

// A sentence with one small control: side by side when both fit at their natural
// width, otherwise the control under the sentence.
class SentenceRow final : public QWidget {
    Q_OBJECT
public:
    explicit SentenceRow(QWidget* parent = nullptr);
    // A control of nothing shows the sentence alone.
    void present(const QString& sentence, const QString& control);
    Sentence* sentence() { return sentence_; }
    QPushButton* control() { return control_; }
    bool sideBySide() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);
    QBoxLayout* layout_;
    Sentence* sentence_;
    QPushButton* control_;
};

class HeadlineBlock final : public QWidget {
    Q_OBJECT
public:
    explicit HeadlineBlock(model::ProtectionModel& model, QWidget* parent = nullptr);

private:
    void refresh();
    void pressUpdate();
    model::ProtectionModel& model_;
    QLabel* symbol_;
    QLabel* text_;
    Sentence* detail_;
    SentenceRow* update_;
    SentenceRow* verification_;
};

// The orange panel of one warning: its sentence with a symbol, then its controls.
QWidget* warningPanel(const QString& text, std::string_view symbol,
                      std::initializer_list<QWidget*> actions, QWidget* parent = nullptr);
// The same with controls counted only when it is drawn.
QWidget* warningPanelWith(const QString& text, std::string_view symbol,
                          const std::vector<QWidget*>& actions, QWidget* parent = nullptr);

// The four warning panels, in their fixed order; each shows while its fact is set.
class WarningPanels final : public RedrawnColumn {
    Q_OBJECT
public:
    explicit WarningPanels(const PaneContext& context, QWidget* parent = nullptr);
};

class ProtectionScoreSection final : public QWidget {
    Q_OBJECT
public:
    explicit ProtectionScoreSection(model::ProtectionModel& model, QWidget* parent = nullptr);
    // Shows a score (the model's present one whenever a fact behind it changes).
    void present(const ProtectionScore& score);

private:
    void refresh();
    model::ProtectionModel& model_;
    QLabel* points_;
    QLabel* outOf_;
    Sentence* sentence_;
    QWidget* nextStep_;
    Sentence* nextStepText_;
};

}  // namespace tandrel::views
