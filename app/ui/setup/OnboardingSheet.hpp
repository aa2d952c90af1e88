#pragma once
// The first-run introduction: what Tandrel does in one sentence, then a short script of
// points shown one at a time with a dot for each, Next to move on and Skip to leave
// early; the last point offers Start. Skip and Start both call `onDone`, which the
// presenter turns into the model's finishing of the introduction.

#include "app/ui/widgets/FittedSheet.hpp"
#include "core/policy/FirstRunSuggestions.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tandrel::views {

class Sentence;

class OnboardingSheet final : public FittedSheet {
    Q_OBJECT
public:
    // `steps` must not be empty.
    OnboardingSheet(std::string inOneSentence, std::vector<OnboardingScript::Step> steps,
                    std::function<void()> onDone, QWidget* parent = nullptr);
    // The application's own script.
    explicit OnboardingSheet(std::function<void()> onDone, QWidget* parent = nullptr);

    static constexpr int width = 560;

    std::size_t step() const { return step_; }
    // "Next": one step on, never past the last.
    void next();

private:
    void showStep(std::size_t step);

    std::vector<OnboardingScript::Step> steps_;
    std::function<void()> onDone_;
    std::size_t step_ = 0;
    Sentence* stepTitle_;
    Sentence* stepBody_;
    QHBoxLayout* dots_;
    QPushButton* skip_;
    QPushButton* next_;
    QPushButton* start_;
};

}  // namespace tandrel::views
