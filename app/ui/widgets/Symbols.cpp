#include "app/ui/widgets/Symbols.hpp"

#include "app/ui/widgets/SymbolIcon.hpp"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>

#include <map>
#include <vector>

namespace tandrel::views {
namespace {

// The sizes an icon carries a picture of, for every place it is drawn at.
constexpr int iconSizes[] = {16, 22, 24, 32, 48};

const std::map<std::string, std::string, std::less<>>& table() {
    static const std::map<std::string, std::string, std::less<>> symbols{
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"externaldrive", "drive-harddisk-symbolic"},
        {"externaldrive.fill", "drive-harddisk-symbolic"},
        {"externaldrive.badge.icloud", "network-server-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"eye.slash", "view-conceal-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"folder", "folder-symbolic"},
        // The open backup's sidebar, overview and notes.
        {"shield.lefthalf.filled", "security-high-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
        {"plus", "list-add-symbolic"},
        {"folder.badge.plus", "folder-new-symbolic"},
        {"arrow.down.app", "system-software-install-symbolic"},
        {"externaldrive.badge.xmark", "drive-harddisk-symbolic"},
        {"externaldrive.trianglebadge.exclamationmark", "dialog-warning-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        // An empty ring: nothing has run yet (the theme's "loading" dots read as a stray glyph).
        {"circle.dashed", "radio-symbolic"},
        {"arrow.right.circle", "go-next-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"clock.badge.questionmark", "preferences-system-time-symbolic"},
        {"iphone", "phone-symbolic"},
        {"photo.on.rectangle", "image-x-generic-symbolic"},
        {"info.circle", "dialog-information-symbolic"},
        {"desktopcomputer", "computer-symbolic"},
        {"antenna.radiowaves.left.and.right", "network-wireless-symbolic"},
        {"camera.aperture", "camera-photo-symbolic"},
        {"lock.shield", "channel-secure-symbolic"},
        {"battery.25", "battery-caution-symbolic"},
        // The settings window's tabs.
        {"clock", "preferences-system-time-symbolic"},
        {"lock", "changes-prevent-symbolic"},
        // The restore sheet's choice marks.
        {"largecircle.fill.circle", "radio-checked-symbolic"},
        {"circle", "radio-symbolic"},
        // The history, the browse sheet's ticks and the lists of changes and matches.
        {"checkmark.seal", "emblem-default-symbolic"},
        {"checkmark.square.fill", "checkbox-checked-symbolic"},
        {"minus.square.fill", "checkbox-mixed-symbolic"},
        {"square", "checkbox-symbolic"},
        {"doc", "text-x-generic-symbolic"},
        {"plus.circle.fill", "list-add-symbolic"},
        {"pencil.circle.fill", "document-edit-symbolic"},
        {"minus.circle.fill", "list-remove-symbolic"},
        // The left-out list, the locations' states and the devices that send backups.
        {"asterisk", "starred-symbolic"},
        {"scalemass", "zoom-fit-best-symbolic"},
        {"internaldrive", "drive-harddisk-system-symbolic"},
        {"cable.connector.slash", "network-wired-disconnected-symbolic"},
        {"tray", "folder-open-symbolic"},
        {"questionmark.circle", "dialog-question-symbolic"},
        {"clock.badge.exclamationmark", "alarm-symbolic"},
        {"wifi.exclamationmark", "network-wireless-no-route-symbolic"},
    };
    return symbols;
}

// The shell draws these itself.
bool drawnByShell(std::string_view symbol) {
    return symbol == "checkmark.shield.fill" || symbol == "exclamationmark.shield.fill" ||
           symbol == "shield" || symbol == "lock.fill" || symbol == "arrow.triangle.2.circlepath";
}

// The theme's picture of the icon: the one-colour picture the theme ships for a
// symbolic name ("<name>.symbolic.png" in its size folders), else what Qt's loader finds.
// Without a desktop's platform theme (the offscreen platform, a bare window manager)
// Qt looks for themes nowhere but in its resources: the data folders' icon themes are
// added, and Adwaita is the theme when none is set.
void ensureTheme() {
    static const bool done = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder :
             QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                       QStandardPaths::LocateDirectory))
            if (!paths.contains(folder)) paths.append(folder);
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

QPixmap themePicture(const std::string& name, int size) {
    ensureTheme();
    const QString icon = QString::fromStdString(name);
    int best = 0;
    QString found;
    for (const QString& root : QIcon::themeSearchPaths()) {
        const QDir theme(root + QLatin1Char('/') + QIcon::themeName());
        for (const QString& sizes : theme.entryList({QStringLiteral("*x*")}, QDir::Dirs)) {
            const int side = sizes.section(QLatin1Char('x'), 0, 0).toInt();
            if (side < best || (best >= size && side > best)) continue;
            for (const QString& context : QDir(theme.filePath(sizes)).entryList(QDir::Dirs)) {
                const QString file = theme.filePath(sizes) + QLatin1Char('/') + context +
                                     QLatin1Char('/') + icon + QStringLiteral(".symbolic.png");
                if (QFileInfo::exists(file)) {
                    best = side;
                    found = file;
                }
            }
        }
    }
    if (!found.isEmpty())
        return QPixmap(found).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Qt's own loader, whose fallbacks may give a full-colour icon for a symbolic name.
    const QIcon themed = QIcon::fromTheme(icon);
    if (!themed.isNull()) return themed.pixmap(size, size);
    return {};
}

QPixmap tinted(QPixmap picture, const QColor& colour) {
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), colour);
    return picture;
}

QPixmap dot(int size, const QColor& colour) {
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(size * 0.3, size * 0.3, size * 0.4, size * 0.4));
    return image;
}

}  // namespace

std::optional<std::string> Symbols::themeName(std::string_view symbol) {
    const auto found = table().find(symbol);
    if (found == table().end()) return std::nullopt;
    return found->second;
}

const std::vector<std::string>& Symbols::names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> names;
        for (const auto& [name, icon] : table())
            names.push_back(name);
        return names;
    }();
    return all;
}

bool Symbols::hasThemeIcon(std::string_view symbol) {
    const auto name = themeName(symbol);
    return name && !themePicture(*name, 16).isNull();
}

QPixmap Symbols::pixmap(std::string_view symbol, int size, const QColor& colour) {
    if (drawnByShell(symbol)) return shell::SymbolIcon::pixmap(symbol, size, colour);
    if (const auto name = themeName(symbol)) {
        const QPixmap picture = themePicture(*name, size);
        if (!picture.isNull()) return tinted(picture, colour);
    }
    return dot(size, colour);
}

QIcon Symbols::icon(std::string_view symbol, const QColor& colour) {
    QIcon icon;
    for (const int size : iconSizes)
        icon.addPixmap(pixmap(symbol, size, colour));
    return icon;
}

QIcon Symbols::icon(std::string_view symbol, const QColor& colour, const QColor& selectedColour) {
    QIcon icon = Symbols::icon(symbol, colour);
    for (const int size : iconSizes)
        icon.addPixmap(pixmap(symbol, size, selectedColour), QIcon::Selected);
    return icon;
}

}  // namespace tandrel::views
