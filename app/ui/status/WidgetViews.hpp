#pragma once
// The views that show the backup's standing outside the application's windows: the
// widget record drawn for one widget family, and the status relayed to a watch drawn
// for one family. Plain value views: built from the values they draw, computing
// everything once, keeping no state; their host builds them anew for each drawing.
// The tray panel and the documentation screenshots place them; how symbols, colours
// and fonts look comes in with a WidgetLook from the application.

#include "core/util/Date.hpp"
#include "core/wording/WidgetState.hpp"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::ui {

// The families a widget host asks for: three small accessories, then the system widgets.
enum class WidgetFamily {
    accessoryCircular,
    accessoryRectangular,
    accessoryInline,
    systemSmall,
    systemMedium,
    systemLarge
};

// How the views draw: a symbol by its name, the colours by role and the fonts by role.
struct WidgetLook {
    std::function<QPixmap(std::string_view symbol, int size, const QColor& colour)> symbol;
    QColor good;
    QColor secondary;
    QColor attention;
    QFont title2;
    QFont headline;
    QFont caption;
    QFont caption2;
};

class ProtectionWidgetView final : public QWidget {
public:
    ProtectionWidgetView(WidgetState state, Date date, WidgetFamily family, const WidgetLook& look,
                         QWidget* parent = nullptr);

    // What the family shows of the record at `date`: small for the small system widget,
    // medium for every other family.
    WidgetSummary::Content content() const;
    // "as of ..." once the record is three hours old at `date`; never for a record
    // that was never written.
    std::optional<std::string> stalenessNote() const;

    const WidgetState state;
    const Date date;
    const WidgetFamily family;

private:
    void drawAccessoryCircular(const WidgetLook& look);
    void drawAccessoryRectangular(const WidgetLook& look);
    void drawSystem(const WidgetLook& look);
};

class ComplicationView final : public QWidget {
public:
    ComplicationView(WatchSummary::Snapshot snapshot, Date date, WidgetFamily family,
                     const WidgetLook& look, QWidget* parent = nullptr);

    const WatchSummary::Snapshot snapshot;
    const Date date;
    const WidgetFamily family;
};

}  // namespace tandrel::ui
