/*
 * Makes divider lines, empties layouts and refits windows. The dividers differ in where their
 * colour comes from: two fix the separator colour in a style sheet when made, while the mid-tone
 * one names a palette role and so follows later palette changes. The last two helpers leave part
 * of their work to the event loop.
 */
#include "app/ui/widgets/Layout.hpp"

#include "app/ui/widgets/Look.hpp"

#include <QFrame>
#include <QLayout>
#include <QTimer>
#include <QWidget>

namespace tandrel::views {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(separatorColour().name()));
    return line;
}

QFrame* rowDivider(const char* name) {
    auto* line = new QFrame;
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1; background: %1;").arg(separatorColour().name()));
    line->setFixedHeight(1);
    return line;
}

QFrame* midToneDivider(const char* name) {
    auto* line = new QFrame;
    if (name) line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

std::vector<QPointer<QWidget>> clearLayout(QLayout* layout) {
    std::vector<QPointer<QWidget>> released;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            // Deletion waits because the call may come from a signal of this very widget, such as
            // a button's click.
            widget->deleteLater();
            released.emplace_back(widget);
        } else if (QLayout* inner = item->layout()) {
            for (auto& widget : clearLayout(inner))
                released.push_back(std::move(widget));
        }
        // Frees the layout item, not the widget it held. For a nested layout the item is that
        // layout itself, emptied just above.
        delete item;
    }
    return released;
}

void fitWindowLater(QWidget* content) {
    // With `content` as context the timer is dropped if the widget dies first, so the captured
    // pointer is never used stale.
    QTimer::singleShot(0, content, [content] {
        // Rows shown or hidden leave their room spread between the others otherwise.
        if (QWidget* holder = content->window(); holder != content) holder->adjustSize();
    });
}

}  // namespace tandrel::views
