/*
 * Lays out two screens that know nothing of the model: present() puts the texts in, and signals
 * carry the button presses out. The busy screen is built once with all its rows, and each
 * present() call sets every text and hides the rows it was given nothing for, so nothing from an
 * earlier call stays on screen. The failure screen changes only its sentence.
 */
#include "app/ui/window/PhaseScreens.hpp"

#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {

BusyScreen::BusyScreen(QWidget* parent)
    : QWidget(parent),
      spinner_(new QProgressBar(this)),
      title_(new QLabel(this)),
      detail_(new Sentence({}, FontRole::callout, secondaryColour(), this)),
      rate_(new Sentence({}, FontRole::caption, secondaryColour(), this)),
      path_(new ElidedLine(this)),
      stop_(new QPushButton(fixedText("Stop"), this)) {
    setObjectName(QStringLiteral("busyScreen"));
    spinner_->setObjectName(QStringLiteral("busySpinner"));
    spinner_->setRange(0, 0);  // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(160);
    title_->setObjectName(QStringLiteral("busyTitle"));
    // Shown literally, so markup characters in a title are not read as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(roleFont(FontRole::title3));
    title_->setAlignment(Qt::AlignCenter);
    detail_->setObjectName(QStringLiteral("busyDetail"));
    detail_->setAlignment(Qt::AlignCenter);
    rate_->setObjectName(QStringLiteral("busyRate"));
    rate_->setAlignment(Qt::AlignCenter);
    path_->setObjectName(QStringLiteral("busyPath"));
    path_->setFont(roleFont(FontRole::caption));
    path_->setAlignment(Qt::AlignCenter);
    QPalette faint = path_->palette();
    faint.setColor(QPalette::WindowText, tertiaryColour());
    path_->setPalette(faint);
    stop_->setObjectName(QStringLiteral("stopButton"));
    // Keeps Stop from turning into a dialog's default button, which Return would press.
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, &BusyScreen::stopRequested);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the one at the end share the spare height, which centres the rows
    // vertically.
    column->addStretch(1);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addWidget(title_);
    column->addWidget(detail_);
    column->addWidget(rate_);
    column->addWidget(path_, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(stop_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void BusyScreen::present(const QString& title, const std::optional<QString>& detail,
                         const std::optional<QString>& rate, const std::optional<QString>& path,
                         bool canStop) {
    title_->setText(title);
    detail_->setText(detail.value_or(QString()));
    // A hidden widget takes no room in the layout. A detail that is present but empty stays
    // visible, unlike an empty path.
    detail_->setVisible(detail.has_value());
    rate_->setText(rate.value_or(QString()));
    rate_->setVisible(rate.has_value());
    path_->setFullText(path.value_or(QString()));
    // The text is set first, so the hint is asked for with the new path in place. The line is as
    // wide as its hint but at most 380: a hint of 250 gives 250, one of 900 gives 380.
    path_->setFixedWidth(std::min(380, path_->sizeHint().width()));
    path_->setVisible(path && !path->isEmpty());
    stop_->setVisible(canStop);
}

FailureScreen::FailureScreen(QWidget* parent)
    : QWidget(parent), sentence_(new Sentence({}, FontRole::body, secondaryColour(), this)) {
    setObjectName(QStringLiteral("failureScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(symbolLabel("exclamationmark.triangle.fill", 24, attentionColour()));
    auto* heading = new QLabel(fixedText("Could not open that backup"), this);
    heading->setObjectName(QStringLiteral("failureHeading"));
    QFont strong = roleFont(FontRole::title2);
    strong.setWeight(QFont::DemiBold);
    heading->setFont(strong);
    head->addWidget(heading, 1);
    column->addLayout(head);
    sentence_->setObjectName(QStringLiteral("failureSentence"));
    column->addWidget(sentence_);
    auto* again = new QPushButton(fixedText("Try Again"), this);
    again->setObjectName(QStringLiteral("tryAgainButton"));
    again->setDefault(true);
    // The default flag acts only inside a dialog, so the shortcut is what makes Return work in a
    // plain window. It fires only while the button is visible, so it takes no Return from other
    // pages of a stack.
    again->setShortcut(QKeySequence(Qt::Key_Return));
    connect(again, &QPushButton::clicked, this, &FailureScreen::tryAgain);
    column->addWidget(again, 0, Qt::AlignLeft);
    column->addStretch(1);
}

void FailureScreen::present(const QString& sentence) {
    sentence_->setText(sentence);
}

}  // namespace tandrel::views
