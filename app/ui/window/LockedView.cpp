/*
 * Lays out the locked screen as one centred column and keeps no lock state of its own. A click on
 * the button only emits unlockRequested; whoever owns the view does the unlocking and reports back
 * through setRefusal. The refusal label starts hidden and appears once there is a sentence to
 * show.
 */
#include "app/ui/window/LockedView.hpp"

#include "app/ui/widgets/SymbolIcon.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::shell {

LockedView::LockedView(QWidget* parent) : QWidget(parent), refusal_(new QLabel(this)) {
    setObjectName(QStringLiteral("lockedView"));
    // A plain child widget paints no background by itself, so what lies behind it would show
    // through.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // Shares the spare height equally with the stretch added last, which keeps the column in the
    // middle.
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        SymbolIcon::pixmap("lock.fill", 40, palette().color(QPalette::PlaceholderText)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QString::fromStdString(localized("Tandrel is locked")), this);
    QFont titleFont = title->font();
    // Relative to the label's own font: 10 points become 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* running =
        new QLabel(QString::fromStdString(localized("Your backups are still running.")), this);
    QPalette secondary = running->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    running->setPalette(secondary);
    column->addWidget(running, 0, Qt::AlignHCenter);
    auto* unlock = new QPushButton(QString::fromStdString(localized("Unlock")), this);
    unlock->setObjectName(QStringLiteral("unlockButton"));
    unlock->setDefault(true);
    column->addWidget(unlock, 0, Qt::AlignHCenter);
    refusal_->setObjectName(QStringLiteral("unlockRefusal"));
    // Any markup in the sentence is shown literally, not interpreted.
    refusal_->setTextFormat(Qt::PlainText);
    refusal_->setWordWrap(true);
    refusal_->setAlignment(Qt::AlignHCenter);
    // The full width, so the wrapped sentence gets the height it needs.
    refusal_->setContentsMargins(40, 0, 40, 0);
    refusal_->hide();
    column->addWidget(refusal_);
    column->addStretch(1);
    connect(unlock, &QPushButton::clicked, this, &LockedView::unlockRequested);
}

void LockedView::setRefusal(const QString& sentence) {
    refusal_->setText(sentence);
    // An empty sentence hides the label, and a hidden widget takes no room in the layout.
    refusal_->setVisible(!sentence.isEmpty());
}

}  // namespace tandrel::shell
