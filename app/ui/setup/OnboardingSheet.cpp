/*
 * Runs a scripted introduction inside a sheet of fixed width, one step at a time. The constructor
 * builds the title, the step's two texts and the button row once; after that showStep() does every
 * change, and step_ is the one record of where the reader is. next() moves on by calling
 * showStep(). Skip and Start both run the caller's callback, and nothing here closes the sheet.
 */
#include "app/ui/setup/OnboardingSheet.hpp"

#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cassert>

namespace tandrel::views {
namespace {

// One step's dot: larger and in the accent colour for the step shown.
class StepDot final : public QWidget {
public:
    StepDot(bool current, QWidget* parent) : QWidget(parent), current_(current) {
        setObjectName(QString::fromLatin1(current ? "currentStepDot" : "stepDot"));
        // The size is fixed when the dot is made, so a dot can't turn from current to plain:
        // showStep() makes new ones instead.
        const int side = current ? 7 : 5;
        setFixedSize(side, side);
        setAccessibleName({});
    }
    bool current() const { return current_; }
    QColor colour() const {
        if (current_) return ui::Style::accent();
        QColor faint = secondaryColour();
        faint.setAlphaF(0.3f);
        return faint;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour());
        painter.drawEllipse(rect());
    }

private:
    bool current_;
};

QPushButton* onboardingButton(const char* title, const char* name, QWidget* parent) {
    auto* made = new QPushButton(fixedText(title), parent);
    made->setObjectName(QString::fromLatin1(name));
    // No button answers Return.
    made->setAutoDefault(false);
    return made;
}

}  // namespace

OnboardingSheet::OnboardingSheet(std::function<void()> onDone, QWidget* parent)
    : OnboardingSheet(OnboardingScript::inOneSentence(), OnboardingScript::steps(),
                      std::move(onDone), parent) {}

// onDone_ is called unchecked by Skip and Start, so it must hold something callable: an empty
// std::function would throw.
OnboardingSheet::OnboardingSheet(std::string inOneSentence,
                                 std::vector<OnboardingScript::Step> steps,
                                 std::function<void()> onDone, QWidget* parent)
    : FittedSheet(width, parent),
      steps_(std::move(steps)),
      onDone_(std::move(onDone)),
      stepTitle_(new Sentence({}, FontRole::title3, {}, this)),
      stepBody_(new Sentence({}, FontRole::body, {}, this)),
      dots_(new QHBoxLayout),
      skip_(onboardingButton("Skip", "skipButton", this)),
      next_(onboardingButton("Next", "nextButton", this)),
      start_(onboardingButton("Start", "startButton", this)) {
    // showStep(0) at the end of this constructor reads steps_[0]. The assertion disappears under
    // NDEBUG, which leaves the rule to the caller.
    assert(!steps_.empty());
    setObjectName(QStringLiteral("onboardingSheetContent"));
    QVBoxLayout* column = makeColumn(28, 18);

    auto* title = new QLabel(QStringLiteral("Tandrel"), this);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    QFont big = roleFont(FontRole::body);
    big.setPointSizeF(points(28));
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    column->addWidget(title);
    auto* sentence = new Sentence(qt(inOneSentence), FontRole::title3, secondaryColour(), this);
    sentence->setObjectName(QStringLiteral("inOneSentence"));
    column->addWidget(sentence);
    column->addWidget(divider(this));

    // The step keeps at least 130 points, so a short one does not move the buttons.
    auto* stepBox = new QWidget(this);
    stepBox->setObjectName(QStringLiteral("onboardingStep"));
    stepBox->setMinimumHeight(130);
    auto* stepColumn = new QVBoxLayout(stepBox);
    stepColumn->setContentsMargins(0, 0, 0, 0);
    stepColumn->setSpacing(8);
    QFont bold = stepTitle_->font();
    bold.setBold(true);
    stepTitle_->setFont(bold);
    stepTitle_->setObjectName(QStringLiteral("stepTitle"));
    stepBody_->setObjectName(QStringLiteral("stepBody"));
    stepColumn->addWidget(stepTitle_);
    stepColumn->addWidget(stepBody_);
    // Takes up what is left of the minimum height, so a short step's text stays at the top of the
    // box.
    stepColumn->addStretch(1);
    column->addWidget(stepBox);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    dots_->setSpacing(6);
    row->addLayout(dots_);
    row->addStretch(1);
    linkStyle(skip_);
    connect(skip_, &QPushButton::clicked, this, [this] { onDone_(); });
    row->addWidget(skip_);
    prominent(next_);
    connect(next_, &QPushButton::clicked, this, &OnboardingSheet::next);
    row->addWidget(next_);
    prominent(start_);
    connect(start_, &QPushButton::clicked, this, [this] { onDone_(); });
    row->addWidget(start_);
    column->addLayout(row);

    // Comes last because it fills widgets and the dots' layout made above, and because only
    // showStep() hides the buttons that don't belong to the first step.
    showStep(0);
}

void OnboardingSheet::next() {
    // Adds to step_ rather than subtracting from the size, which is unsigned. With four steps,
    // step_ 2 moves to 3, and at 3 the test 4 < 4 fails and nothing happens.
    if (step_ + 1 < steps_.size()) showStep(step_ + 1);
}

// Indexes without a check, so `step` must be below steps_.size(); next() and the constructor keep
// to that.
void OnboardingSheet::showStep(std::size_t step) {
    step_ = step;
    const OnboardingScript::Step& shown = steps_[step];
    stepTitle_->setText(qt(shown.title));
    stepBody_->setText(qt(shown.body));
    clearLayout(dots_);
    for (std::size_t index = 0; index < steps_.size(); ++index)
        dots_->addWidget(new StepDot(index == step, this), 0, Qt::AlignVCenter);
    // A script of a single step is already at its last, so it shows Start at once and never Skip
    // or Next.
    const bool last = step + 1 == steps_.size();
    skip_->setVisible(!last);
    next_->setVisible(!last);
    start_->setVisible(last);
}

}  // namespace tandrel::views
