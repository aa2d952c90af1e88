#pragma once
// The explanation rows of the panes, a title over what it means, and the restore
// pane's card "Which one you want", which explains the three ways of getting files
// back.

#include <QString>
#include <QWidget>

namespace tandrel::views {

// One explanation row: the title in the callout font at medium weight over the text
// in the callout font and the secondary colour, 2 apart, the text wrapping onto as
// many lines as it needs. The row is one accessibility element naming both texts.
QWidget* explains(const QString& title, const QString& text, QWidget* parent = nullptr);

// The card "Which one you want": its heading over the three explanation rows
// ("Get Files Back", "Find a File", "If This computer Is Gone"), 10 apart. A backup
// known to have no passphrase is opened with its recovery key alone, and said so.
QWidget* whatEachButtonDoes(bool withoutPassphrase = false, QWidget* parent = nullptr);

}  // namespace tandrel::views
