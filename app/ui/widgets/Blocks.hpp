#pragma once
// The small pieces every screen of the main window is built from: fonts and colours
// by role, sentences that wrap and never show markup, single-line values cut in the
// middle, rounded panels and cards, the orange notice, the label-and-value row and
// the titled section of the setup forms.

#include "app/ui/widgets/VerticalScroll.hpp"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tandrel::views {

enum class FontRole { largeTitle, title2, title3, headline, body, callout, caption, caption2 };
QFont roleFont(FontRole role);
// A size given for a 13-point body text, in the desktop's proportion.
double points(double specified);

// Colours by role.
QColor secondaryColour();
QColor tertiaryColour();
QColor attentionColour();  // orange: what needs the user's attention
QColor goodColour();       // green: a confirmed, reassuring state
QColor controlBackground();
QColor separatorColour();

QString qt(std::string_view text);
// A fixed text of the application, in the present language.
QString fixedText(std::string_view english);
// A help tip that shows the text exactly, markup included (Qt takes a tip that looks
// like markup for rich text).
QString plainToolTip(const QString& text);

// A sentence: plain text only (a name like "<b>x</b>" reads exactly so), wrapping onto
// as many lines as it needs.
class Sentence : public QLabel {
    Q_OBJECT
public:
    explicit Sentence(const QString& text = {}, FontRole role = FontRole::body, QColor colour = {},
                      QWidget* parent = nullptr);
    void setColour(const QColor& colour);
};

// A sheet's content at a fixed width, asking for exactly the height its wrapped lines
// need at that width (a window otherwise sizes a wrapped line for a narrower width and
// spreads the difference between the lines). Sheets derive from it.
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
    // lines just added have their sizes.
    void fitWindowSoon();
};

// A scrolling column that asks for its content's whole height at `innerWidth`, so a
// sheet opens without a scroll bar when the screen has room, and gives way down to
// `minimumHeight` when the window is shorter. `besides` is what the window needs around
// it (other rows, padding, its frame), so that it never asks for more than the screen.
class FittingScroll final : public VerticalScroll {
    Q_OBJECT
public:
    FittingScroll(int innerWidth, int besides, int minimumHeight, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The content's height at `width`, capped as the hint is, so that a sheet that
    // follows its content's height at its width follows this one's too.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The scrolled content: a new widget named `name` with a column of `spacing`.
    QVBoxLayout* column(int spacing, const char* name);

private:
    int innerWidth_;
    int besides_;
    int minimumHeight_;
};

// A sheet's title: the title-2 font, bold.
Sentence* sheetTitle(const QString& text, QWidget* parent = nullptr);
// The same, named for the tests that find it.
Sentence* sheetTitle(const QString& text, const char* name);

// One line of plain text, cut in the middle when the width is short.
class ElidedLine : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLine(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// A detail under a name: one caption line in the secondary colour, cut in the middle.
ElidedLine* detailLine(const QString& text, const char* name, QWidget* parent = nullptr);

// A widget drawn as a rounded rectangle, filled and optionally outlined.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    RoundedPanel(QColor fill, QColor outline, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor outline_;
    qreal radius_;
};

// A symbol in a small frame, hidden from accessibility.
QLabel* symbolLabel(std::string_view symbol, int size, const QColor& colour,
                    QWidget* parent = nullptr);

// A card: content stacked 12 apart, padded 16, on the control background with a
// separator-coloured outline, corner radius 10. `layout` receives its content.
RoundedPanel* card(QVBoxLayout*& layout, QWidget* parent = nullptr);
// The orange notice panel: symbol and title, then the text.
RoundedPanel* warningPanel(const QString& title, const QString& text, QWidget* parent = nullptr);
// The label-and-value row: the label in the secondary colour, the value at the
// trailing edge, selectable, wrapping within 420 points when it does not fit.
QWidget* factRow(const QString& label, const QString& value, QWidget* parent = nullptr);
// A titled section of the setup forms: the title in the headline font over the
// content, 6 apart.
QWidget* field(const QString& title, QLayout* content, QWidget* parent = nullptr);
// The orange warning line with its triangle.
QWidget* warningLine(const QString& text, QWidget* parent = nullptr);
// A sentence after its symbol, wrapping; named `name`, its text `name` + "Text".
QWidget* labelledSentence(const QString& text, std::string_view symbol, FontRole role,
                          const QColor& colour, const char* name);
// A column drawn afresh from the model by `draw`. redraw() asks for one drawing once
// control returns to the event loop, however often it is asked meanwhile: one change
// often moves several facts, and a button inside may be what moved them.
class RedrawnColumn : public QWidget {
    Q_OBJECT
public:
    RedrawnColumn(int spacing, std::function<void(QVBoxLayout*)> draw, QWidget* parent = nullptr);
    void redraw();
    // Draws at once, for the first time.
    void drawNow();

private:
    std::function<void(QVBoxLayout*)> draw_;
    QVBoxLayout* column_;
    bool pending_ = false;
};

// Controls in a row where the row fits the width, else in a column, leading-aligned;
// a narrow pane gets the column rather than cutting a control off.
class RowOrColumn final : public QWidget {
    Q_OBJECT
public:
    explicit RowOrColumn(int spacing, QWidget* parent = nullptr);
    void add(QWidget* control);
    bool isRow() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowWidth() const;
    // Places the controls at `width`, or only measures; the height used.
    int arrange(int width, bool place) const;
    std::vector<QWidget*> controls_;
    int spacing_;
};

// Empties a layout that is drawn afresh: its widgets leave the screen at once and are
// deleted once control returns to the event loop.
void clearLayout(QLayout* layout);
// Once control returns to the event loop, fits the window holding `content` (a sheet's
// dialog) to what it shows now; nothing for a widget that is its own window.
void fitWindowLater(QWidget* content);

// The accent-filled style of a screen's one main action.
void prominent(QPushButton* button);
// A form sheet's last row: `cancel` at the leading edge and the prominent `primary` at
// the trailing one. Neither answers Return, so that a form filled in by habit is not
// sent by the key that ends a field.
QHBoxLayout* cancelAndPrimaryRow(QPushButton* cancel, QPushButton* primary);
// The borderless, accent-coloured style of an action that reads as a link.
void linkStyle(QPushButton* button);
// A thin horizontal line in the separator colour.
QFrame* divider(QWidget* parent = nullptr);
// The borderless button that shows or hides a typed secret.
QToolButton* revealButton(QWidget* parent = nullptr);
void showRevealed(QToolButton* button, bool revealed);

}  // namespace tandrel::views
