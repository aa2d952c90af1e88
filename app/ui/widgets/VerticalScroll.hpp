#pragma once
// A column that scrolls up and down, and shows its scroll bar only when the content
// does not fit. The content is as wide as the area and as tall as its lines need at
// that width (or the area, when taller), and the bar is decided on the height the
// content needs at the area's full width.
//
// Qt's own resizable scroll area falls short twice: it never lets content be shorter
// than its minimum size, which a layout with wrapping lines works out for its narrowest
// width, where every line wraps most, so a pane that fits scrolls by the difference;
// and it decides the bar at the width of the moment, so a bar once shown narrows the
// content, wraps a line more and keeps itself after the area has grown tall enough.

#include <QScrollArea>

namespace tandrel::views {

class VerticalScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit VerticalScroll(QWidget* parent = nullptr);

    // Takes `content` into the area; its own minimum no longer holds (the area gives
    // it the height its width needs).
    void setContent(QWidget* content);
    // The height the content needs at `width`: its height for that width where its
    // lines wrap, else its minimum height.
    int neededHeight(int width) const;
    // Whether the content fits at the area's full width without scrolling.
    bool fits() const;
    // Never narrower than the content's minimum with the bar beside it.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The viewport's size without a scroll bar.
    QSize fullSize() const;
    // The width the content is given in a viewport `width` wide: never less than its
    // own minimum.
    int contentWidth(int width) const;
    // Decides the bar and gives the content its size.
    void fitContent();
    bool fitting_ = false;
};

}  // namespace tandrel::views
