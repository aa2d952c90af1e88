#include "app/platform/XServerIdleTime.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

namespace tandrel::qtplatform::XServerIdleTime {

std::optional<double> seconds(const std::string& display) {
    // A connection of our own for each question: the scheduling loop asks once a minute,
    // and the application's windows may not be on X at all.
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(display.c_str()),
                                                                 XCloseDisplay);
    if (!connection) return std::nullopt;
    int event = 0;
    int error = 0;
    if (!XScreenSaverQueryExtension(connection.get(), &event, &error)) return std::nullopt;
    const std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (!info) return std::nullopt;
    if (!XScreenSaverQueryInfo(connection.get(), DefaultRootWindow(connection.get()), info.get()))
        return std::nullopt;
    return static_cast<double>(info->idle) / 1000;
}

}  // namespace tandrel::qtplatform::XServerIdleTime
