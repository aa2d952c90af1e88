#pragma once
// Text as the window shows it: the core's UTF-8 in Qt's strings, the application's
// fixed texts in the present language, and help tips that never read as markup.

#include <QString>

#include <cstddef>
#include <string_view>

namespace tandrel::views {

QString qt(std::string_view text);
// No line or tip lays out more than a screen's worth of outside text: longer text (a
// path, a sentence naming one) keeps this many bytes of each end, its middle left out
// with "…". The cost is the same however long the text is.
inline constexpr std::size_t shownBytesOfEachEnd = 1000;
QString bounded(std::string_view text);
// A fixed text of the application, in the present language.
QString fixedText(std::string_view english);
// A help tip that shows the text exactly, markup included (Qt takes a tip that looks
// like markup for rich text).
QString plainToolTip(const QString& text);

}  // namespace tandrel::views
