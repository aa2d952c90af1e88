#pragma once
// The labels the screens share: a sheet's title, the caption under a name, a symbol in
// a small frame, and a sentence after its symbol (the orange warning line among them).

#include "app/ui/widgets/Look.hpp"

#include <QColor>
#include <QString>

#include <string_view>

class QLabel;
class QWidget;

namespace tandrel::views {

class ElidedLine;
class Sentence;

// A sheet's title: the title-2 font, bold.
Sentence* sheetTitle(const QString& text, QWidget* parent = nullptr);
// The same, named for the tests that find it.
Sentence* sheetTitle(const QString& text, const char* name);

// A detail under a name: one caption line in the secondary colour, cut in the middle.
ElidedLine* detailLine(const QString& text, const char* name, QWidget* parent = nullptr);

// A symbol in a small frame, hidden from accessibility.
QLabel* symbolLabel(std::string_view symbol, int size, const QColor& colour,
                    QWidget* parent = nullptr);

// The orange warning line with its triangle.
QWidget* warningLine(const QString& text, QWidget* parent = nullptr);
// A sentence after its symbol, wrapping; named `name`, its text `name` + "Text".
QWidget* labelledSentence(const QString& text, std::string_view symbol, FontRole role,
                          const QColor& colour, const char* name);

}  // namespace tandrel::views
