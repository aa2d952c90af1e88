#pragma once
// The frame every pane of an open backup is drawn in: the pane's sections in a column
// 20 apart, inset 24, in an area that scrolls up and down, and below it the pane's
// primary view (the overview's back-up bar; nothing for the other panes). Also the
// back-up bar itself: "Back Up Now" at the trailing end on the bar material, enabled
// only while a backup can start, and pressed by Return anywhere in the overview but a
// text field.

#include "app/ui/widgets/VerticalScroll.hpp"

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class PaneBody final : public QWidget {
    Q_OBJECT
public:
    // `primary` may be null: an empty primary view.
    explicit PaneBody(QWidget* primary = nullptr, QWidget* parent = nullptr);

    // Adds a section under the ones already there.
    void addSection(QWidget* section);
    // The column of sections, for a pane that lays out more than widgets.
    QVBoxLayout* sections() { return sections_; }
    VerticalScroll* scrollArea() { return scroll_; }
    QWidget* primary() { return primary_; }

private:
    VerticalScroll* scroll_;
    QVBoxLayout* sections_;
    QWidget* primary_;
};

// The pane frame over the given sections.
PaneBody* paneBody(QWidget* primary, std::initializer_list<QWidget*> sections,
                   QWidget* parent = nullptr);

// The surface drawn under bars: the window colour a shade apart, with a hairline on
// top.
class BarSurface : public QWidget {
    Q_OBJECT
public:
    explicit BarSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class BackUpBar final : public BarSurface {
    Q_OBJECT
public:
    explicit BackUpBar(model::ProtectionModel& model, QWidget* parent = nullptr);
    QPushButton* button() { return button_; }
    // Presses "Back Up Now" when it is enabled; false when it is not.
    bool press();

private:
    void refresh();
    model::ProtectionModel& model_;
    QPushButton* button_;
};

// Whether Return pressed while `focus` holds the keyboard belongs to that widget (a
// text field or editor) rather than to the screen's default action.
bool returnBelongsTo(const QWidget* focus);

}  // namespace tandrel::views
