#pragma once
// "Left out": what the person keeps out of every backup (folders, name patterns and a
// size limit), each with "Put Back", and the three ways to add one: the folder panel,
// the pattern field and the size menu. The refusal of the last addition and the note
// on what the last backup left out show under the heading. The list is drawn afresh
// from the model's choices; the field keeps what is typed in the window's state.

#include "app/ui/window/PaneRoutes.hpp"

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tandrel::views {

class RedrawnColumn;

class LeftOutSection final : public QWidget {
    Q_OBJECT
public:
    explicit LeftOutSection(const PaneContext& context, QWidget* parent = nullptr);

    // Asks for a folder inside a protected one and leaves it out, or says why not.
    void leaveOutFolder();
    // Leaves out what the field holds, trimmed, or says why not.
    void addPattern();

    // One row of the list: the symbol, the name over its detail, and "Put Back". A
    // folder's detail is its path, cut in the middle when narrow; a rule's is a sentence,
    // which wraps so that it reads whole.
    static QWidget* leftOutRow(const QString& name, QWidget* detail, const char* symbol,
                               std::function<void()> putBack);

private:
    void drawChoices(QVBoxLayout* column);
    QWidget* patternControls();

    PaneContext context_;
    QLineEdit* patternField_;
    QPushButton* leaveOut_ = nullptr;
    RedrawnColumn* choices_;
};

}  // namespace tandrel::views
