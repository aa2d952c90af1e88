#pragma once
// The settings window's Old Versions tab: which old versions the open backup keeps,
// the size budget of the size rule, and removing what the rule lets go in two steps a
// week apart ("See What Could Go" plans and deletes nothing; "Remove Them" carries the
// plan out once its week has passed). Nothing is ever removed without the button.

#include "app/model/central/ProtectionModel.hpp"
#include "core/policy/RetentionPolicy.hpp"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tandrel::views {

class NeedsOpenBackup;
class Sentence;

class OldVersionsTab final : public QWidget {
    Q_OBJECT
public:
    explicit OldVersionsTab(model::ProtectionModel& model, QWidget* parent = nullptr);

    NeedsOpenBackup& content() { return *wrapper_; }

    // The size field's bounds in gigabytes, and what the stepper moves by.
    static constexpr double smallestBudget = 1;
    static constexpr double largestBudget = 100'000;
    static constexpr double budgetStep = 10;

    // What a budget typed or stepped to (in gigabytes) stores: clamped into the bounds,
    // whole bytes; nothing for a value that is not a finite number.
    static std::optional<std::int64_t> budgetBytes(double gigabytes);

Q_SIGNALS:
    void mainWindowRequested();

private:
    void refresh();
    void choose(const RetentionPolicy& policy);
    void setBudget(double gigabytes);
    void typedBudget();
    std::optional<QString> versionsHeld() const;
    static QString budgetSentence(std::int64_t bytes);
    static QString shownBudget(std::int64_t bytes);

    model::ProtectionModel& model_;
    std::vector<model::Maintenance::RetentionChoice> shownChoices_;
    NeedsOpenBackup* wrapper_;
    QComboBox* keep_;
    QWidget* sizeRow_;
    QLineEdit* size_;
    QToolButton* more_;
    QToolButton* less_;
    Sentence* versions_;
    Sentence* footprint_;
    Sentence* budget_;
    QPushButton* plan_;
    QPushButton* remove_;
    Sentence* summary_;
    Sentence* waiting_;
    // Redraws when the week of the plan ends, so "Remove Them" enables by itself.
    QTimer ready_;
};

}  // namespace tandrel::views
