/*
 * Lays out the recovery guide once, when the sheet is built, and afterwards only rewords it. The
 * constructor sets a scrolling area above a Done button and has guide() fill that area with the
 * title, the opening, one row per step and the two lists that columns() gets from list(). The
 * words of the steps and of both lists come from RecoveryGuide. guide() keeps the title and detail
 * labels of each step in stepTexts_, and setHasPassphrase() writes new texts into them by
 * position, so no row is rebuilt. Done just calls the callback given to the constructor.
 */
#include "app/ui/sheets/RecoverySheet.hpp"

#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/FittingScroll.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/RecoveryGuide.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

// A step's number on a faint filled circle: grey for the system's steps, the accent
// colour for Tandrel's.
class StepBadge final : public QLabel {
public:
    StepBadge(int number, bool bySystem, QWidget* parent)
        : QLabel(qt(localized("%lld", {static_cast<long long>(number)})), parent) {
        setObjectName(QString::fromLatin1(bySystem ? "systemStepBadge" : "tandrelStepBadge"));
        QFont font = roleFont(FontRole::callout);
        font.setBold(true);
        font.setStyleHint(QFont::Monospace);
        setFont(font);
        setFixedSize(22, 22);
        setAlignment(Qt::AlignCenter);
        circle_ = bySystem ? secondaryColour() : ui::Style::accent();
        circle_.setAlphaF(0.15f);
    }
    const QColor& circle() const { return circle_; }

protected:
    // The circle is painted first so that the label's own painting puts the number on top of it.
    // The painter must end before QLabel::paintEvent() runs, because Qt allows one active painter
    // on a widget at a time. The fixed size of 22 by 22 is what makes the ellipse in rect() a true
    // circle.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(circle_);
        painter.drawEllipse(rect());
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor circle_;
};

}  // namespace

RecoverySheet::RecoverySheet(std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), guideArea_(nullptr) {
    setObjectName(QStringLiteral("recoverySheetContent"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    // These margins and the spacing are counted again in the FittingScroll arguments below: 620 -
    // 48 = 572 for the width, and 48 + 16 within the 184 of height kept free. Change them
    // together, or the guide is fitted to the wrong room.
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // Room beside the guide for the Done row, the padding and the window's own frame.
    auto* area = new FittingScroll(width - 48, 48 + 16 + 40 + 80, 120, this);
    area->setObjectName(QStringLiteral("recoveryGuide"));
    guide(area->column(16, "guideContent"));
    column->addWidget(area, 1);
    guideArea_ = area;

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* done = new QPushButton(fixedText("Done"), this);
    done->setObjectName(QStringLiteral("recoveryDoneButton"));
    done->setAutoDefault(false);
    prominent(done);
    // The callback is called without a check, so the sheet has to be built with one that holds a
    // function.
    connect(done, &QPushButton::clicked, this, [this] { dismiss_(); });
    row->addWidget(done);
    column->addLayout(row);
}

// Runs once, from the constructor. It appends to stepTexts_, which setHasPassphrase() reads from
// the first entry on. The widgets get the scrolled content as parent, not the sheet, so that they
// move with it.
void RecoverySheet::guide(QVBoxLayout* column) {
    QWidget* guide = column->parentWidget();
    auto* title = sheetTitle(fixedText("If this computer is lost or wiped"), guide);
    title->setObjectName(QStringLiteral("recoveryTitle"));
    column->addWidget(title);
    auto* opening = new Sentence(
        fixedText("Your files come back onto a freshly installed system. The system itself comes "
                  "from your distribution and is not in the backup, so no backup tool of this "
                  "kind puts the startup disk back, ours included. What everybody can do is "
                  "install the system again and then put everything that was yours on top of "
                  "it."),
        FontRole::body, secondaryColour(), guide);
    opening->setObjectName(QStringLiteral("recoveryOpening"));
    column->addWidget(opening);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(14);
    // The number of rows is settled here, from the steps without a passphrase; later changes
    // reword these rows and add none.
    for (const RecoveryGuide::Step& step : RecoveryGuide::steps(false)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new StepBadge(step.number, step.isApple, guide), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        auto* stepTitle = new Sentence(qt(step.title), FontRole::callout, {}, guide);
        QFont bold = stepTitle->font();
        bold.setBold(true);
        stepTitle->setFont(bold);
        stepTitle->setObjectName(QStringLiteral("stepTitle"));
        text->addWidget(stepTitle);
        auto* who =
            new Sentence(fixedText(step.isApple ? "Your system does this" : "Tandrel does this"),
                         FontRole::caption, secondaryColour(), guide);
        who->setObjectName(QStringLiteral("stepDoneBy"));
        text->addWidget(who);
        auto* detail = new Sentence(qt(step.detail), FontRole::callout, secondaryColour(), guide);
        detail->setObjectName(QStringLiteral("stepDetail"));
        text->addWidget(detail);
        // Stored in the order of the steps, so entry 0 belongs to the first step whatever number
        // its badge shows.
        stepTexts_.emplace_back(stepTitle, detail);
        row->addLayout(text, 1);
        steps->addLayout(row);
    }
    column->addLayout(steps);
    column->addWidget(divider(guide));
    column->addWidget(columns());
    // Takes up spare height at the bottom, so that a tall area does not spread the rows apart.
    column->addStretch(1);
}

// Only titles and details are rewritten; badges and the "does this" lines keep what guide() gave
// them. Both forms of the guide therefore need the same steps in the same order, done by the same
// side. The loop ends at the shorter of the two lists, so neither is read past its end.
void RecoverySheet::setHasPassphrase(bool hasPassphrase) {
    const auto steps = RecoveryGuide::steps(hasPassphrase);
    for (std::size_t i = 0; i < steps.size() && i < stepTexts_.size(); ++i) {
        stepTexts_[i].first->setText(qt(steps[i].title));
        stepTexts_[i].second->setText(qt(steps[i].detail));
    }
}

// Both lists get stretch 1 and align to the top, so the shorter one starts level with the longer.
// The widget is made without a parent; the layout in guide() gives it one and with that its owner.
QWidget* RecoverySheet::columns() {
    auto* both = new QWidget;
    auto* row = new QHBoxLayout(both);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addWidget(list(fixedText("What comes back"), RecoveryGuide::comesBack(), "checkmark",
                        goodColour(), "comesBackList"),
                   1, Qt::AlignTop);
    row->addWidget(list(fixedText("What you do yourself"), RecoveryGuide::doesNotComeBack(),
                        "arrow.right", secondaryColour(), "doYourselfList"),
                   1, Qt::AlignTop);
    return both;
}

QWidget* RecoverySheet::list(const QString& title, const std::vector<std::string>& entries,
                             const char* symbol, const QColor& tint, const char* name) {
    auto* box = new QWidget;
    box->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = new Sentence(title, FontRole::callout, {}, box);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setObjectName(QStringLiteral("listTitle"));
    column->addWidget(heading);
    for (const std::string& entry : entries) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel* mark = symbolLabel(symbol, 11, tint, box);
        // A fixed width for the mark makes the entries start at the same left edge in both lists,
        // although their symbols differ.
        mark->setFixedWidth(14);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* text = new Sentence(qt(entry), FontRole::caption, secondaryColour(), box);
        text->setObjectName(QStringLiteral("listEntry"));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
    return box;
}

}  // namespace tandrel::views
