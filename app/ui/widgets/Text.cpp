#include "app/ui/widgets/Text.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::views {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString fixedText(std::string_view english) {
    return qt(localized(english));
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace tandrel::views
