#pragma once
// A sentence: plain text only (a name like "<b>x</b>" reads exactly so), wrapping onto
// as many lines as it needs.

#include "app/ui/widgets/Look.hpp"

#include <QColor>
#include <QLabel>
#include <QString>

namespace tandrel::views {

class Sentence : public QLabel {
    Q_OBJECT
public:
    explicit Sentence(const QString& text = {}, FontRole role = FontRole::body, QColor colour = {},
                      QWidget* parent = nullptr);
    void setColour(const QColor& colour);
};

}  // namespace tandrel::views
