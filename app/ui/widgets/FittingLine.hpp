#pragma once
// A heading and its controls laid out in the first arrangement that fits the width:
// on one line with the controls at the trailing edge; else the controls in a row under
// the heading; else the controls in a column under it. The height follows the
// arrangement, so a narrow pane grows rather than cutting anything off.

#include <QLayout>

#include <vector>

namespace tandrel::views {

class FittingLine final : public QLayout {
    Q_OBJECT
public:
    enum class Arrangement { oneLine, rowUnder, columnUnder };

    // `lead` is the heading; the controls follow with addWidget, in order.
    explicit FittingLine(QWidget* lead, QWidget* parent = nullptr);
    ~FittingLine() override;

    // The arrangement used at a width, and the one used now.
    Arrangement arrangementFor(int width) const;
    Arrangement arrangement() const { return arrangementFor(geometry().width()); }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }

    static constexpr int controlSpacing = 8;  // between controls in a row
    static constexpr int columnSpacing = 6;   // between controls in a column
    static constexpr int underSpacing = 8;    // between the heading and controls under it
    static constexpr int leastGap = 8;        // between heading and controls on one line

private:
    std::vector<QLayoutItem*> shownControls() const;
    int rowWidth() const;
    int oneLineWidth() const;
    // Lays the items out at `rect` when `apply`, and answers the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;  // the heading first
};

}  // namespace tandrel::views
