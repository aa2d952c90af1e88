#pragma once
// Controls in a row where the row fits the width, else in a column, leading-aligned;
// a narrow pane gets the column rather than cutting a control off.

#include <QWidget>

#include <vector>

class QResizeEvent;

namespace tandrel::views {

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

}  // namespace tandrel::views
