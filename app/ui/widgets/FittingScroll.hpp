#pragma once
// A scrolling column that asks for its content's whole height at `innerWidth`, so a
// sheet opens without a scroll bar when the screen has room, and gives way down to
// `minimumHeight` when the window is shorter. `besides` is what the window needs around
// it (other rows, padding, its frame), so that it never asks for more than the screen.

#include "app/ui/widgets/VerticalScroll.hpp"

class QVBoxLayout;

namespace tandrel::views {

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

}  // namespace tandrel::views
