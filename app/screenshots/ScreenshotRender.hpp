#pragma once
// Draws one view of the screenshot run into a PNG file: hosted in an off-screen
// container of the scene's size, grabbed once it has settled, refused when it shows
// next to nothing, and written over any file of that name.

#include <QImage>
#include <QString>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tandrel::screenshots {

// A scene whose picture came out one flat colour (or nearly): its view drew nothing.
class ScreenshotError final : public std::exception {
public:
    static ScreenshotError nothingDrawn(std::string name);
    // The refused picture's file name.
    const std::string& name() const { return name_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ScreenshotError(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)) {}
    std::string name_;
    std::string description_;
};

// What a scene shows beyond its own views, which it waits for before it is grabbed.
struct SceneWork {
    // Whether that work has ended; nothing: the scene shows none.
    std::function<bool()> done;
    // How long the scene may take to settle before the run gives up on it: far beyond
    // what any scene needs on a busy machine, so that only a hang reaches it.
    std::chrono::milliseconds longest = std::chrono::minutes(2);
};

// Returns when the picture holds more than 8 distinct colours on its sampling grid
// (every m/64-th pixel, m the shorter side, or every pixel below 64); throws
// nothingDrawn with `name` otherwise. Alpha takes no part.
void refuseIfBlank(const QImage& picture, const std::string& name);

// Hosts `view` in a container of width × height points with the window background
// and the accent colour, lets the event loop run until `work` has ended and the scene
// has settled (views::settle), grabs it at the screen's pixel ratio, checks it and
// writes `destination`. Nothing is written when it throws; a scene still busy after
// `work.longest` throws std::runtime_error with a sentence naming the picture. `drawn`,
// when given, sees the settled scene just before it is grabbed.
void render(std::unique_ptr<QWidget> view, const std::filesystem::path& destination, int width,
            int height, const std::function<void(QWidget& scene)>& drawn = {},
            const SceneWork& work = {});

}  // namespace tandrel::screenshots
