#pragma once
// The look of the status views (symbols, colours and fonts) taken from the windows'
// own building blocks, so the widget views drawn by the tray panel and the screenshots
// match the rest of the application.

#include "app/ui/status/WidgetViews.hpp"

namespace tandrel::views {

ui::WidgetLook widgetLook();

}  // namespace tandrel::views
