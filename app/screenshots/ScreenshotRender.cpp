/*
 * Turns a widget into a PNG that is checked before it is saved. `render` takes over the view,
 * hosts it in a container that stays off the screen, waits for it to settle, hands the scene to
 * the caller's hook and grabs it. The grabbed picture must pass `refuseIfBlank` before a writer is
 * opened, so a refused one leaves no file. Each failure leaves as an exception naming the picture.
 */
#include "app/screenshots/ScreenshotRender.hpp"

#include "app/ui/widgets/Settling.hpp"
#include "app/ui/widgets/Style.hpp"

#include <QImageWriter>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace tandrel::screenshots {
namespace {

// A picture passes once it holds more than this many distinct colours.
constexpr std::size_t flatColourLimit = 8;

// Off-screen windows are never active; without the active colours copied over, the
// selection marks and accent fills would draw grey.
QPalette scenePalette(const QPalette& base) {
    QPalette palette = base;
    palette.setColor(QPalette::Highlight, ui::Style::accent());
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto which = static_cast<QPalette::ColorRole>(role);
        palette.setBrush(QPalette::Inactive, which, palette.brush(QPalette::Active, which));
    }
    return palette;
}

}  // namespace

// The sentence is put together first, while `name` still holds its text; only then is `name` moved
// into the error.
ScreenshotError ScreenshotError::nothingDrawn(std::string name) {
    std::string description =
        name +
        " came out blank: the whole image is one flat color, so the view drew nothing. A view "
        "that paints no background of its own leaves the picture in the one color it started "
        "with.";
    return ScreenshotError(std::move(name), std::move(description));
}

void refuseIfBlank(const QImage& picture, const std::string& name) {
    // The grid keeps the work small: a 620 × 520 picture has a shorter side of 520, so the step is
    // 8 and at most 78 × 65 pixels are read.
    const int shorter = std::min(picture.width(), picture.height());
    const int step = shorter >= 64 ? shorter / 64 : 1;
    std::unordered_set<QRgb> colours;
    if (picture.height() <= 0) throw ScreenshotError::nothingDrawn(name);
    for (int y = 0; y < picture.height(); y += step) {
        for (int x = 0; x < picture.width(); x += step) {
            colours.insert(picture.pixel(x, y) & 0x00FFFFFFu);
            // The ninth distinct colour ends the search, so a normal picture passes after a few
            // samples; one with exactly 8 is read to the end of the grid and refused.
            if (colours.size() > flatColourLimit) return;
        }
    }
    throw ScreenshotError::nothingDrawn(name);
}

void render(std::unique_ptr<QWidget> view, const std::filesystem::path& destination, int width,
            int height, const std::function<void(QWidget& scene)>& drawn, const SceneWork& work) {
    QWidget container;
    container.setAttribute(Qt::WA_DontShowOnScreen);
    container.setFixedSize(width, height);
    container.setPalette(scenePalette(container.palette()));
    container.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout gives the view to the container as its child, so the container deletes it on
    // every way out, exceptions included.
    layout->addWidget(view.release());
    container.show();
    const std::string name = destination.filename().string();
    // `settle` gives back words for what is still busy, or nothing once the scene is at rest. The
    // wait is rounded up for the sentence: 1500 ms reads as 2 seconds.
    if (const auto busy = views::settle(&container, work.done, work.longest)) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(work.longest).count();
        throw std::runtime_error("The picture " + name + " was not drawn: after " +
                                 std::to_string(seconds) +
                                 (seconds == 1 ? " second " : " seconds ") + *busy + ".");
    }
    if (drawn) drawn(container);

    const QImage picture = container.grab().toImage();
    refuseIfBlank(picture, name);
    QImageWriter writer(QString::fromStdString(destination.string()), "png");
    if (!writer.write(picture))
        throw std::runtime_error("The picture " + name + " could not be written: " +
                                 writer.errorString().toStdString() + ".");
}

}  // namespace tandrel::screenshots
