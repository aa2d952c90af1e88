// The last scene group: the replacement recovery key on show, the diagnostics, the
// comparison of the two newest sample backups, every onboarding step, and the status
// widget in three states at two sizes.
#include "app/screenshots/SceneRun.hpp"
#include "app/ui/setup/OnboardingSheet.hpp"
#include "app/ui/sheets/CompareSheet.hpp"
#include "app/ui/sheets/DiagnosticsSheet.hpp"
#include "app/ui/sheets/KeyCheckSheet.hpp"
#include "app/ui/status/WidgetViews.hpp"
#include "app/ui/widgets/WidgetLook.hpp"
#include "core/policy/FirstRunSuggestions.hpp"
#include "core/util/Clock.hpp"

#include <QVBoxLayout>

#include <array>

namespace tandrel::screenshots {
namespace {

struct WidgetSample {
    const char* name;
    WidgetState state;
};

// Width and height are those of the finished picture. The margin added by inset() comes out of
// them, so 158 by 158 leaves 134 by 134 for the widget.
struct WidgetSize {
    const char* name;
    ui::WidgetFamily family;
    int width;
    int height;
};

// All times are offsets from the one instant passed in, so the ages shown do not depend on when
// the pictures are taken. The first two samples are 2 hours 10 minutes and 6 days 1 hour old. The
// third is 25 hours old and carries a second time 24 hours back, where the others carry the
// present.
std::array<WidgetSample, 3> widgetSamples(Date now) {
    const auto ago = [&](double seconds) { return now.addingTimeInterval(-seconds); };
    using ScreenStanding::Tone;
    return {{
        {"fine",
         {"You're protected", Tone::good, "checkmark.circle.fill", ago(7'800), 2, now, true}},
        {"trouble",
         {"Backups are not working", Tone::attention, "exclamationmark.triangle.fill", ago(522'000),
          1, now, true}},
        {"stale",
         {"You're protected", Tone::good, "checkmark.circle.fill", ago(90'000), 2, ago(86'400),
          true}},
    }};
}

constexpr std::array<WidgetSize, 2> widgetSizes{{
    {"small", ui::WidgetFamily::systemSmall, 158, 158},
    {"medium", ui::WidgetFamily::systemMedium, 338, 158},
}};

// The widget as a desktop shows it: inside a 12-point margin.
std::unique_ptr<QWidget> inset(std::unique_ptr<QWidget> widget) {
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(12, 12, 12, 12);
    // The layout already belongs to the host, so adding the widget makes the host its parent.
    // Ownership is released here because the host deletes its children; keeping it would delete
    // the widget twice.
    layout->addWidget(widget.release());
    return host;
}

}  // namespace

void SceneRun::closingScenes() {
    model::ProtectionModel& model = *main_;
    const auto nothing = [] {};

    render(std::make_unique<views::KeyCheckSheet>(model.keys(), dialogs_, nothing),
           "key-replacement.png", 520, 420);
    // Cleared only after the picture above is taken, so the later scenes run without a replacement
    // key.
    model.keys().setReplacementKey(std::nullopt);

    render(std::make_unique<views::DiagnosticsSheet>(model.diagnostics(), nothing),
           "diagnostics.png", 560, 460);

    const auto& snapshots = model.summary().snapshots;
    // The list ends with the newest backup, so its last two entries are compared, older first.
    // With fewer than two there is no pair, and compare.png is not made.
    if (snapshots.size() >= 2) {
        bool compared = false;
        model.looking().compare(snapshots[snapshots.size() - 2].id, snapshots.back().id,
                                [&] { compared = true; });
        // The comparison reports its end through the callback, so the sheet is built only after
        // this wait. The flag is a local captured by reference and has to outlive the callback.
        waitFor([&] { return compared; }, "to compare two backups");
        render(std::make_unique<views::CompareSheet>(model, nothing), "compare.png", 560, 500);
    }

    const std::size_t steps = OnboardingScript::steps().size();
    for (std::size_t step = 0; step < steps; ++step) {
        // Rendering takes the sheet away, so each step starts with a new one and walks forward
        // from the beginning. Step 0 takes no moves and becomes onboarding.png; step 2 takes two
        // and becomes onboarding-3.png.
        auto sheet = std::make_unique<views::OnboardingSheet>(nothing);
        for (std::size_t taken = 0; taken < step; ++taken)
            sheet->next();
        const std::string name = step == 0 ? std::string("onboarding.png")
                                           : "onboarding-" + std::to_string(step + 1) + ".png";
        render(std::move(sheet), name, 560, 420);
    }

    // The look and the time are taken once, so all six pictures agree. Names join size and sample,
    // as in widget-small-fine.png.
    const ui::WidgetLook look = views::widgetLook();
    const Date now = Clock::system().now();
    for (const auto& sample : widgetSamples(now)) {
        for (const auto& size : widgetSizes) {
            render(inset(std::make_unique<ui::ProtectionWidgetView>(sample.state, now, size.family,
                                                                    look)),
                   std::string("widget-") + size.name + "-" + sample.name + ".png", size.width,
                   size.height);
        }
    }
}

}  // namespace tandrel::screenshots
