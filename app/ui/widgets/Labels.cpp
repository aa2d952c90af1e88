/*
 * Builds the small text and symbol widgets that screens are put together from, and hands them back
 * ready to place in a layout. Fonts and colours are read at the moment of the call and stored in
 * the widget, so nothing here renews them after a palette or font change. The two composite lines
 * set a symbolLabel beside a Sentence.
 */
#include "app/ui/widgets/Labels.hpp"

#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Symbols.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace tandrel::views {

Sentence* sheetTitle(const QString& text, QWidget* parent) {
    auto* title = new Sentence(text, FontRole::title2, {}, parent);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    return title;
}

// The one-argument call inside can only mean the overload above, as `name` has no default. The
// title has no parent until the caller or a layout gives it one.
Sentence* sheetTitle(const QString& text, const char* name) {
    Sentence* title = sheetTitle(text);
    title->setObjectName(QString::fromLatin1(name));
    return title;
}

ElidedLine* detailLine(const QString& text, const char* name, QWidget* parent) {
    auto* line = new ElidedLine(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFont(roleFont(FontRole::caption));
    // palette() is read into a copy, so the new colour counts only once the copy is set back.
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, secondaryColour());
    line->setPalette(palette);
    line->setFullText(text);
    return line;
}

QLabel* symbolLabel(std::string_view symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, size, colour));
    // Symbols of 12 and 14 both get a frame 18 wide, so the texts after them line up; one of 24
    // gets 24.
    label->setFixedWidth(std::max(size, 18));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName({});
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* warningLine(const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Kept at the top so that the symbol stays beside the first line when the sentence wraps.
    row->addWidget(symbolLabel("exclamationmark.triangle", 14, attentionColour()), 0, Qt::AlignTop);
    row->addWidget(new Sentence(text, FontRole::callout, attentionColour()), 1);
    return line;
}

QWidget* labelledSentence(const QString& text, std::string_view symbol, FontRole role,
                          const QColor& colour, const char* name) {
    auto* label = new QWidget;
    label->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(symbol, role == FontRole::caption ? 12 : 14, colour), 0,
                   Qt::AlignTop);
    auto* sentence = new Sentence(text, role, colour);
    // A `name` of "quota" names the text "quotaText".
    sentence->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
    row->addWidget(sentence, 1);
    return label;
}

}  // namespace tandrel::views
