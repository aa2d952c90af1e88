#pragma once
// Waiting for views to finish drawing, never for a fixed time. A view whose drawing is
// not finished when it is shown (a redraw asked for and not yet made, a result on its
// way) says so by being Settling; settle() lets the event loop run until the work the
// views show has ended, every such view is settled, and a turn of the loop delivers
// nothing more, so that whoever takes a picture of them, or reads them, sees them whole.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tandrel::views {

class Settling {
public:
    // Whether the view shows what it is going to show; false while its own work runs.
    virtual bool isSettled() const = 0;

protected:
    ~Settling() = default;
};

// Runs the event loop until `workDone` (when given) holds, every Settling view in
// `scene` (or in every top-level window, without one) is settled, and a turn of the
// loop has delivered nothing but the wait's own; work on other threads is looked at
// again every few milliseconds. Returns nothing once settled, or, when `longest`
// passed first, what it was still waiting for, in words that end a sentence ("the work
// it shows had not ended").
std::optional<std::string> settle(const QWidget* scene, const std::function<bool()>& workDone,
                                  std::chrono::milliseconds longest);

}  // namespace tandrel::views
