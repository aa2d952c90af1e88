#pragma once
// A sheet's content at a fixed width, asking for exactly the height its wrapped lines
// need at that width (a window otherwise sizes a wrapped line for a narrower width and
// spreads the difference between the lines). Sheets derive from it.

#include <QWidget>

class QVBoxLayout;

namespace tandrel::views {

// A window grows downwards from where it stands: one that now reaches past the foot of
// its screen moves up, as far as the top allows, so its buttons stay within reach.
void keepOnScreen(QWidget& window);

class FittedSheet : public QWidget {
    Q_OBJECT
public:
    explicit FittedSheet(int width, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The sheet's own column, padded by `padding` on every side.
    QVBoxLayout* makeColumn(int padding, int spacing);
    // Resizes the window that holds the sheet to the sheet's present needs, once the
    // lines just added have their sizes, and moves it up where it would reach past the
    // foot of its screen.
    void fitWindowSoon();
};

}  // namespace tandrel::views
