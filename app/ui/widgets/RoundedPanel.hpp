#pragma once
// A widget drawn as a rounded rectangle, filled and optionally outlined.

#include <QColor>
#include <QWidget>

class QPaintEvent;

namespace tandrel::views {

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

}  // namespace tandrel::views
