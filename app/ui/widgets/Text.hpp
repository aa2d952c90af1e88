#pragma once
// Text as the window shows it: the core's UTF-8 in Qt's strings, the application's
// fixed texts in the present language, and help tips that never read as markup.

#include <QString>

#include <string_view>

namespace tandrel::views {

QString qt(std::string_view text);
// A fixed text of the application, in the present language.
QString fixedText(std::string_view english);
// A help tip that shows the text exactly, markup included (Qt takes a tip that looks
// like markup for rich text).
QString plainToolTip(const QString& text);

}  // namespace tandrel::views
