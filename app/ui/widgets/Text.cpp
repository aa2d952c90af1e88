/*
 * Turns UTF-8 into QString and prepares it for display; bounded() and fixedText() both convert
 * through qt().
 */
#include "app/ui/widgets/Text.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::views {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString bounded(std::string_view text) {
    if (text.size() <= 2 * shownBytesOfEachEnd) return qt(text);
    // Cut between characters, never inside one.
    const auto continues = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    std::size_t headEnd = shownBytesOfEachEnd;
    // The head's cut moves back and the tail's moves forward, so a character split by either is
    // dropped whole: a three-byte one starting at byte 999 moves the head's end from 1000 to 999.
    while (headEnd > 0 && continues(headEnd))
        --headEnd;
    std::size_t tailStart = text.size() - shownBytesOfEachEnd;
    while (tailStart < text.size() && continues(tailStart))
        ++tailStart;
    return qt(text.substr(0, headEnd)) + QStringLiteral("…") + qt(text.substr(tailStart));
}

QString fixedText(std::string_view english) {
    return qt(localized(english));
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return text;
    // Escaping makes markup show as typed, and the pre style keeps line breaks and runs of spaces.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace tandrel::views
