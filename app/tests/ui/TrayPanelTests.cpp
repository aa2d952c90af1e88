// The tray panel, drawn offscreen and read through its view state. Each case is also
// saved as an image under the build folder, for a look.
#include "app/tests/support/ModelFixture.hpp"
#include "app/tests/support/Pictures.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/tray/TrayPanel.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/policy/DestinationHealth.hpp"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel::testing::trayPanelTests {
namespace {

class TrayPanelTest : public ModelTest {
protected:
    void SetUp() override { model = makeModel(); }

    // Draws the panel; the image must hold more than the background.
    void render(shell::TrayPanel& panel, const char* name) {
        panel.adjustSize();
        QImage image(panel.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        panel.render(&image);
        image.save(picturePath(QStringLiteral("tray-%1").arg(QLatin1String(name))));
        EXPECT_EQ(image.width(), shell::TrayPanel::width);
        const QRgb background = image.pixel(2, 2);
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = image.pixel(x, y) != background;
        EXPECT_TRUE(drawn);
    }

    void openBackup() {
        model->setSummary(model::Summary{"/backups/b", "ab12", 2, Date(0), 0, {}, {}});
        model->setPhase(model::Phase::open());
    }

    std::unique_ptr<model::ProtectionModel> model;
};

TEST_F(TrayPanelTest, withNothingOpenOnlyTheHeaderAndOpenTandrelShow) {
    shell::TrayPanel panel(*model);
    const shell::TrayPanelState& state = panel.state();
    EXPECT_EQ(state.summary, MenuBarSummary::nothingOpen());
    EXPECT_FALSE(state.backupOpen);
    EXPECT_TRUE(panel.backUpButton()->isHidden());
    EXPECT_FALSE(panel.openButton()->isHidden());
    EXPECT_EQ(panel.openButton()->text(), QStringLiteral("Open Tandrel"));
    render(panel, "nothing-open");
}

TEST_F(TrayPanelTest, aWarningTakesTheStatusLineAndTheButtonsFollowTheModel) {
    openBackup();
    shell::TrayPanel panel(*model);
    EXPECT_TRUE(panel.state().backupOpen);
    EXPECT_FALSE(panel.state().statusIsWarning);
    EXPECT_FALSE(panel.state().statusLine.empty());  // the schedule's line, with 0 files
    EXPECT_FALSE(panel.backUpButton()->isHidden());
    EXPECT_FALSE(panel.backUpButton()->isEnabled());  // nothing chosen to back up
    render(panel, "open-no-sources");

    model->setSourceFolder("/home/ann/Documents");
    model->setUnstableWarning("Some files kept changing while they were copied.");
    model->setDriveWarning("The backup drive is returning bad data. Replace it soon.");
    EXPECT_TRUE(panel.backUpButton()->isEnabled());
    EXPECT_TRUE(panel.state().statusIsWarning);
    EXPECT_EQ(panel.state().statusLine, "The backup drive is returning bad data. Replace it soon.");
    EXPECT_EQ(panel.state().summary.icon, MenuBarSummary::Icon::needsAttention);
    EXPECT_TRUE(panel.openButton()->isDefault());  // prominent while attention is needed
    render(panel, "warning");

    model->setPhase(model::Phase::restoring());
    EXPECT_TRUE(panel.backUpButton()->isHidden());
    EXPECT_FALSE(panel.openButton()->isHidden());
}

// The drive's warning is the point of the panel when it shows: it stands whole, with
// both buttons under it, in a panel no taller than a short menu.
TEST_F(TrayPanelTest, aLongWarningShowsWholeAboveTheButtons) {
    openBackup();
    DestinationHealth health;
    health.recordFault(DestinationHealth::Fault::badRead, Date(0));
    health.recordFault(DestinationHealth::Fault::disappeared, Date(172'800));
    const std::string sentence = health.sentence().value();
    model->setDriveWarning(sentence);
    shell::TrayPanel panel(*model);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    panel.adjustSize();
    settleEvents();
    EXPECT_LE(panel.height(), 190);

    QLabel* status = nullptr;
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->text() == QString::fromStdString(sentence)) status = label;
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    const int below = status->geometry().bottom();
    for (const QPushButton* button : {panel.backUpButton(), panel.openButton()}) {
        EXPECT_GT(button->geometry().top(), below);
        EXPECT_LE(button->geometry().bottom(), panel.height());
        EXPECT_GE(button->width(), button->minimumSizeHint().width());
    }
    render(panel, "long-warning");
}

// A sentence far longer than a screen (one naming a path of megabytes from the settings)
// shows its two ends: the panel lays out a screen's worth, in a moment.
TEST_F(TrayPanelTest, aSentenceLongerThanAScreenShowsItsEnds) {
    openBackup();
    const std::string sentence = "The drive “" + std::string(2'000'000, 'n') + "” is away.";
    model->setDriveWarning(sentence);
    const auto began = std::chrono::steady_clock::now();
    shell::TrayPanel panel(*model);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    panel.adjustSize();
    settleEvents();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(panel.state().statusLine, sentence);
    QLabel* status = nullptr;
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("The drive"))) status = label;
    ASSERT_NE(status, nullptr);
    EXPECT_LE(status->text().size(), 2 * static_cast<qsizetype>(views::shownBytesOfEachEnd) + 1);
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("n” is away.")));
    EXPECT_TRUE(status->text().contains(QStringLiteral("n…n")));
    render(panel, "endless-warning");
}

}  // namespace
}  // namespace tandrel::testing::trayPanelTests
