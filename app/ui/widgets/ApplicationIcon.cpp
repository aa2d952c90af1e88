#include "app/ui/widgets/ApplicationIcon.hpp"

namespace tandrel::views {

QIcon applicationIcon() {
    QIcon icon(QStringLiteral(":/app.tandrel.Tandrel.svg"));
    // An icon whose file cannot be read still claims sizes; drawing it tells.
    return icon.pixmap(16, 16).isNull() ? QIcon() : icon;
}

}  // namespace tandrel::views
