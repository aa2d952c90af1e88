#pragma once
// The text a view draws, as it draws it: every run of text that its widgets paint
// (labels, buttons, fields, the rows of lists, the headings of tabs), in painting order.
// Text that is only shown on request, such as tooltips, is not painted and not here.

#include <QStringList>

class QWidget;

namespace tandrel::screenshots {

// Paints `view` once into a device that keeps only its text.
QStringList drawnText(QWidget& view);

}  // namespace tandrel::screenshots
