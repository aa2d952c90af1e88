#pragma once
// One line of plain text, cut in the middle when the width is short; the whole text
// shows as its help tip.

#include <QLabel>
#include <QString>

class QResizeEvent;

namespace tandrel::views {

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

}  // namespace tandrel::views
